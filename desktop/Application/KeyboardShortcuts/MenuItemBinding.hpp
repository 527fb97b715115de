#pragma once

// A menu item's key from a shortcut value, or bound to a named shortcut so that the item shows
// and answers whatever the name holds in the settings. The item's key is Qt's portable text, in
// which Ctrl is the command key and Meta the control key.

#include "desktop/Application/KeyboardShortcuts/Name.hpp"
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include <QString>

#include <optional>

class MenuItemModel;

namespace KeyboardShortcuts {

class Registry;

// "Ctrl+Shift+T", "F5"; empty for a key Qt has no name for (a modifier key alone).
QString portableText(const Shortcut& shortcut);

// Sets the item's key once; none empties it. Called off the item's thread, the change is queued
// to it.
void setShortcut(MenuItemModel& item, const std::optional<Shortcut>& shortcut);
// Binds the item to the name's stored shortcut, now and after every change of it; none ends the
// binding and empties the key. A later binding replaces an earlier one; the registry outlives
// the item's binding.
void setShortcut(MenuItemModel& item, const std::optional<Name>& name, Registry& registry);

} // namespace KeyboardShortcuts
