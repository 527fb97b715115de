/*
 * Borrows a view item: setting a view releases the previous one, then reparents, places and sizes
 * the new one, and later geometry changes pass the new size on.
 */
#include "app/Views/Player/SessionPlayerWrapper.hpp"

SessionPlayerWrapper::SessionPlayerWrapper(QQuickItem* parent) : QQuickItem(parent) {}

SessionPlayerWrapper::~SessionPlayerWrapper() {
    release();
}

void SessionPlayerWrapper::set_player_views(QObject* view) {
    auto* item = qobject_cast<QQuickItem*>(view);
    if (item == _view)
        return;
    release();
    _view = item;
    if (item) {
        item->setParentItem(this);
        item->setPosition(QPointF(0, 0));
        item->setSize(size());
        // The arrow and zoom keys reach the view without a click first.
        item->setFocus(true);
    }
    Q_EMIT player_viewsChanged();
}

void SessionPlayerWrapper::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
    QQuickItem::geometryChange(new_geometry, old_geometry);
    if (_view && _view->parentItem() == this)
        _view->setSize(new_geometry.size());
}

void SessionPlayerWrapper::release() {
    // Another parent may have taken the view since; detaching it then would pull it out of its new
    // place, so only a current parent does so.
    if (_view && _view->parentItem() == this)
        _view->setParentItem(nullptr);
    _view = nullptr;
}

#include "moc_SessionPlayerWrapper.cpp"
