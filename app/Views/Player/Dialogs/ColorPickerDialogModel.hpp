#pragma once

// The colour picker over the session's picture: a fixed palette of colour texts in rows, each
// drawn with its colour; a choice is stored as the colour of the tool item whose swatch was
// pressed last (nothing is stored without one) and closes the picker. Main thread only. QML's
// ColorPickerDialog draws it.

#include "app/Classes/DataStore.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

class ColorPickerDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    // Rows of colour texts; the palette below unless the placing view passes its own.
    Q_PROPERTY(QVariantList colors READ colors WRITE set_colors NOTIFY colorsChanged)

public:
    using QObject::QObject;

    // Three rows of four, "#FF0000" in the second and the third.
    static const std::vector<QStringList>& palette();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    QVariantList colors() const { return _colors; }
    void set_colors(const QVariantList& rows);

    Q_INVOKABLE void choose(const QString& hex);

Q_SIGNALS:
    void data_storeChanged();
    void colorsChanged();

private:
    QPointer<DataStore> _store;
    QVariantList _colors = [] {
        QVariantList rows;
        for (const QStringList& row : palette())
            rows.push_back(row);
        return rows;
    }();
};
