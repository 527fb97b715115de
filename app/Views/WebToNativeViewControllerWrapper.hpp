#pragma once

// Places a page controller's web view in the item tree, filling this item. The controller and
// its view belong to the page model and outlive the item: the view is handed back unparented
// when the item goes or shows another controller, and is never made anew here. Each update
// asks the controller to reload a page that has an address but was never loaded.

#include "app/Classes/WebToNativeViewController.hpp"

#include <QPointer>
#include <QQuickItem>

class WebToNativeViewControllerWrapper : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(WebToNativeViewController* vc READ vc WRITE set_vc NOTIFY vcChanged)

public:
    explicit WebToNativeViewControllerWrapper(QQuickItem* parent = nullptr);
    ~WebToNativeViewControllerWrapper() override;

    WebToNativeViewController* vc() const { return _vc; }
    void set_vc(WebToNativeViewController* vc);
    // How many times this item asked for a reload check.
    int updates() const { return _updates; }

Q_SIGNALS:
    void vcChanged();

protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void release();
    void update_controller();

    QPointer<WebToNativeViewController> _vc;
    QPointer<QQuickItem> _view;
    int _updates = 0;
};
