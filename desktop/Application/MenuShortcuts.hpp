#pragma once

// The main menu's keys as shortcuts of a window, the key a menu entry shows answering as it does
// in the menu: one shortcut per item that runs a command, following the item's key as it changes
// (an item bound to a named shortcut) and doing nothing while the item is disabled or hidden.

#include <QObject>
#include <QShortcut>

#include <memory>
#include <vector>

class MainMenuModel;

std::vector<std::unique_ptr<QShortcut>> make_menu_shortcuts(const MainMenuModel& menu, QObject* window);
