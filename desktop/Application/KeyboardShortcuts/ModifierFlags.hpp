#pragma once

// Modifier state in two forms: the event flags key events carry (the values below) and the
// modifier mask stored shortcut values carry (the Carbon bits). Only command, shift, option and
// control exist in both; every other bit is dropped on the way across.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace KeyboardShortcuts {

namespace carbon {
inline constexpr std::int64_t cmdKey = 0x0100;
inline constexpr std::int64_t shiftKey = 0x0200;
inline constexpr std::int64_t alphaLock = 0x0400;
inline constexpr std::int64_t optionKey = 0x0800;
inline constexpr std::int64_t controlKey = 0x1000;
} // namespace carbon

struct ModifierFlags {
    static constexpr std::uint64_t capsLock = 0x10000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t function = 0x800000;

    std::uint64_t rawValue = 0;

    static ModifierFlags fromCarbon(std::int64_t mask);
    std::int64_t carbon() const;

    bool contains(std::uint64_t flag) const { return (rawValue & flag) == flag; }
    // "⌃⌥⇧⌘", each symbol only when its flag is set.
    QString description() const;
    // "ctrl", "option", "shift", "cmd", "caps", "fcn", each only when its flag is set.
    QStringList as_string_list() const;

    friend constexpr bool operator==(ModifierFlags, ModifierFlags) = default;
};

} // namespace KeyboardShortcuts
