#pragma once

// A key combination as stored and compared everywhere: the key's virtual key code and a Carbon
// modifier mask. Built values carry only the four known modifier bits; decoded ones keep what was
// stored, so that a stored value is never silently changed.

#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class MenuItemModel;
class MenuModel;

namespace KeyboardShortcuts {

struct Shortcut {
    std::int64_t carbonKeyCode = 0;
    std::int64_t carbonModifiers = 0;

    Shortcut(std::int64_t carbonKeyCode, std::int64_t carbonModifiers);
    explicit Shortcut(Key key, ModifierFlags modifiers = {});

    // The JSON form {"carbonKeyCode": …, "carbonModifiers": …}; decoding needs both members as
    // integers and keeps their values as they are.
    QByteArray toJson() const;
    static std::optional<Shortcut> fromJson(const QByteArray& json);

    Key key() const { return Key{carbonKeyCode}; }
    ModifierFlags modifiers() const { return ModifierFlags::fromCarbon(carbonModifiers); }
    QStringList modifiers_as_string_list() const { return modifiers().as_string_list(); }
    // The key's character upper-cased, or "?" for a key without one.
    QString description_without_modifier() const;
    // The modifier symbols, then the key's character upper-cased (U+FFFD for none).
    QString description() const;
    // What a menu item shows as its key: a space for the space key, the function-key characters
    // for F1 to F20, else the key's character when it is a single one.
    QString keyEquivalent() const;
    // The first item, depth first, whose key and modifiers are this shortcut's.
    MenuItemModel* menuItemWithMatchingShortcut(const MenuModel& menu) const;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;

private:
    Shortcut() = default;
};

// The character the key types on the current layout, or its display string; none when it has
// neither.
std::optional<QString> keyToCharacter(Key key);

} // namespace KeyboardShortcuts

template <> struct std::hash<KeyboardShortcuts::Shortcut> {
    std::size_t operator()(const KeyboardShortcuts::Shortcut& shortcut) const noexcept {
        const std::size_t code = std::hash<std::int64_t>{}(shortcut.carbonKeyCode);
        return code ^ (std::hash<std::int64_t>{}(shortcut.carbonModifiers) + 0x9e3779b97f4a7c15ULL +
                       (code << 6) + (code >> 2));
    }
};
