/*
 * Paints one image over the whole item, choosing at paint time between the player's court image
 * and a placeholder loaded when its name is set. Changes of player, court image or placeholder
 * each schedule a repaint through update().
 */
#include "app/Views/Player/Dialogs/CameraDialogCourt.hpp"

#include "app/Views/Views.hpp"

#include <QPainter>

CameraDialogCourt::CameraDialogCourt(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CameraDialogCourt::set_data_store(DataStore* store) {
    if (_open.set_store(store))
        Q_EMIT data_storeChanged();
}

void CameraDialogCourt::follow_player() {
    _open.watch_player(&Player::court_imageChanged, [this] {
        Q_EMIT imageChanged();
        update();
    });
    // A change of player can change the image without court_imageChanged being emitted.
    Q_EMIT imageChanged();
    update();
}

void CameraDialogCourt::set_placeholder(const QString& name) {
    if (name == _placeholder)
        return;
    _placeholder = name;
    const QString path = views::image_path(name);
    // An unresolved name leaves a null image, and paint() then draws nothing when there is no
    // court image.
    _placeholder_image = path.isEmpty() ? QImage() : QImage(path);
    Q_EMIT placeholderChanged();
    update();
}

void CameraDialogCourt::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage court = _open.player() ? _open.player()->court_image() : QImage();
    const QImage& shown = court.isNull() ? _placeholder_image : court;
    if (!shown.isNull())
        painter->drawImage(QRectF(0, 0, width(), height()), shown);
}

#include "moc_CameraDialogCourt.cpp"
