#pragma once

// A user-changeable shortcut: its name (also the suffix of its settings key) and the shortcut it
// starts with. Names compare and hash by the name alone.

#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <optional>

namespace KeyboardShortcuts {

struct Name {
    QString rawValue;
    std::optional<Shortcut> defaultShortcut;

    friend bool operator==(const Name& a, const Name& b) { return a.rawValue == b.rawValue; }
};

} // namespace KeyboardShortcuts

template <> struct std::hash<KeyboardShortcuts::Name> {
    std::size_t operator()(const KeyboardShortcuts::Name& name) const noexcept {
        return qHash(name.rawValue);
    }
};
