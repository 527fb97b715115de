/*
 * Takes one pass over the menu's items and ties a window shortcut to each that has an action;
 * items added afterwards get none.
 */
#include "desktop/Application/MenuShortcuts.hpp"

#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuItemModel.hpp"

#include <QKeySequence>

// The shortcuts are owned by the result but are also children of window, so the result must be
// destroyed before the window.
std::vector<std::unique_ptr<QShortcut>> make_menu_shortcuts(const MainMenuModel& menu, QObject* window) {
    std::vector<std::unique_ptr<QShortcut>> shortcuts;
    for (MenuItemModel* item : menu.all_items()) {
        // An item that only opens its submenu has nothing to run; any other may get a key later.
        if (item->action().isEmpty())
            continue;
        auto shortcut = std::make_unique<QShortcut>(QKeySequence(item->shortcut()), window);
        QObject::connect(item, &MenuItemModel::shortcutChanged, shortcut.get(),
                         [item, target = shortcut.get()] { target->setKey(QKeySequence(item->shortcut())); });
        // trigger() ignores visibility, hence the test here.
        QObject::connect(shortcut.get(), &QShortcut::activated, item, [item] {
            if (item->enabled() && item->visible())
                item->trigger();
        });
        shortcuts.push_back(std::move(shortcut));
    }
    return shortcuts;
}
