/*
 * Setting a controller borrows its web view as a child of this item, and later geometry changes
 * pass the item's new size on to it. A newly set controller and the item turning visible both end
 * in the same reload check.
 */
#include "app/Views/WebToNativeViewControllerWrapper.hpp"

WebToNativeViewControllerWrapper::WebToNativeViewControllerWrapper(QQuickItem* parent) : QQuickItem(parent) {}

WebToNativeViewControllerWrapper::~WebToNativeViewControllerWrapper() {
    release();
}

// A view that another item has since taken over keeps that parent; only one still parented here is
// detached.
void WebToNativeViewControllerWrapper::release() {
    // The page stays with its controller for the next screen that shows it.
    if (_view && _view->parentItem() == this)
        _view->setParentItem(nullptr);
    _view = nullptr;
}

void WebToNativeViewControllerWrapper::set_vc(WebToNativeViewController* vc) {
    if (vc == _vc)
        return;
    // Runs before _view is overwritten, or the previous page would stay a child here.
    release();
    _vc = vc;
    if (vc) {
        _view = vc->webView();
        if (_view) {
            _view->setParentItem(this);
            _view->setPosition(QPointF(0, 0));
            _view->setSize(size());
        }
    }
    Q_EMIT vcChanged();
    update_controller();
}

void WebToNativeViewControllerWrapper::update_controller() {
    // The QPointer also reads null once the controller is destroyed, and such calls are not
    // counted.
    if (!_vc)
        return;
    ++_updates;
    _vc->reloadIfNecessary();
}

void WebToNativeViewControllerWrapper::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (_view && _view->parentItem() == this)
        _view->setSize(now.size());
}

void WebToNativeViewControllerWrapper::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue)
        update_controller();
}

#include "moc_WebToNativeViewControllerWrapper.cpp"
