#pragma once

// The open recording's PTZ cameras as rows: one per PTZ view whose first stream names a source
// the site lists, labelled with the last piece of the source's friendly name. Pressing a row asks
// the application state for that source's preview window (which opens none for a source whose
// window is open) and then tells the owner (`tapped`). Recomputed whenever the recording or the
// site's sources change. Main thread only.

#include "app/Classes/Source.hpp"
#include "app/Views/Player/OpenPlayer.hpp"

#include "Classes/KorvaneView.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class PTZControlsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    // {"label", "view_id"} maps in the recording's order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    using QObject::QObject;

    // The friendly name's last piece between hyphens (empty pieces dropped), without blanks and
    // tabs at its ends; empty when no piece is left.
    static QString label_for(const QString& friendly_name);
    static QVariantMap preview_request(const Source& source, const KorvaneView& view);

    Q_INVOKABLE void press(int row);

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QVariantList rows() const { return _rows; }

Q_SIGNALS:
    void data_storeChanged();
    void rowsChanged();
    void tapped();

private:
    struct row_t {
        Source source;
        KorvaneView view;
    };
    void refresh();

    QList<row_t> _entries;
    QVariantList _rows;
    // Declared last: its callbacks reach the members above.
    OpenPlayer _open{this, [this] { refresh(); }};
};
