#include "app/Views/Player/Dialogs/CameraDialogCourt.hpp"

#include "app/Views/Views.hpp"

#include <QPainter>

CameraDialogCourt::CameraDialogCourt(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CameraDialogCourt::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store)
        connect(_store, &DataStore::playerChanged, this, &CameraDialogCourt::follow_player);
    Q_EMIT data_storeChanged();
    follow_player();
}

void CameraDialogCourt::follow_player() {
    disconnect(_image_connection);
    _player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    if (Player* player = _player)
        _image_connection = connect(player, &Player::court_imageChanged, this, [this] {
            Q_EMIT imageChanged();
            update();
        });
    Q_EMIT imageChanged();
    update();
}

void CameraDialogCourt::set_placeholder(const QString& name) {
    if (name == _placeholder)
        return;
    _placeholder = name;
    const QString path = views::image_path(name);
    _placeholder_image = path.isEmpty() ? QImage() : QImage(path);
    Q_EMIT placeholderChanged();
    update();
}

void CameraDialogCourt::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage court = _player ? _player->court_image() : QImage();
    const QImage& shown = court.isNull() ? _placeholder_image : court;
    if (!shown.isNull())
        painter->drawImage(QRectF(0, 0, width(), height()), shown);
}
