/*
 * Keeps the items in display order in a vector while QObject parenting owns them, so an item must
 * enter through add or replace to be both listed and deleted with the menu.
 */
#include "desktop/Application/MenuModel.hpp"

#include "desktop/Application/MenuItemModel.hpp"

MenuModel::MenuModel(const QString& name, const QString& title, QObject* parent)
    : QObject(parent), _title(title) {
    setObjectName(name);
}

QList<QObject*> MenuModel::item_objects() const {
    return QList<QObject*>(_items.begin(), _items.end());
}

MenuItemModel* MenuModel::add(MenuItemModel* item) {
    item->setParent(this);
    _items.push_back(item);
    Q_EMIT itemsChanged();
    return item;
}

void MenuModel::replace(const std::vector<MenuItemModel*>& items) {
    // The old list is moved aside and _items emptied first, so items() exposes no deleted item
    // while the deletions run.
    const std::vector<MenuItemModel*> old = std::move(_items);
    _items.clear();
    for (MenuItemModel* item : old)
        delete item;
    for (MenuItemModel* item : items) {
        item->setParent(this);
        _items.push_back(item);
    }
    Q_EMIT itemsChanged();
}

#include "moc_MenuModel.cpp"
