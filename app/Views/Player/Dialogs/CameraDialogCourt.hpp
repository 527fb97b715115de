#pragma once

// The camera dialog's court: the open player's court image, or the named placeholder image while
// it has none, stretched (not proportionally) over the item. Main thread only.

#include "app/Views/Player/OpenPlayer.hpp"

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

class CameraDialogCourt : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QString placeholder READ placeholder WRITE set_placeholder NOTIFY placeholderChanged)
    // Whether the player's own court image is drawn.
    Q_PROPERTY(bool shows_court_image READ shows_court_image NOTIFY imageChanged)

public:
    explicit CameraDialogCourt(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QString placeholder() const { return _placeholder; }
    void set_placeholder(const QString& name);
    bool shows_court_image() const { return _open.player() && !_open.player()->court_image().isNull(); }

Q_SIGNALS:
    void data_storeChanged();
    void placeholderChanged();
    void imageChanged();

private:
    void follow_player();

    QString _placeholder;
    QImage _placeholder_image;
    // Declared last: its callbacks reach the members above.
    OpenPlayer _open{this, [this] { follow_player(); }};
};
