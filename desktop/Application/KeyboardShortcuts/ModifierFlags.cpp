/*
 * Converts modifier flags to and from the Carbon mask and writes them as symbols or words. Both
 * conversions walk one shared table of pairs, so they cannot disagree about which bits belong
 * together.
 */
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"

#include <array>
#include <utility>

namespace KeyboardShortcuts {

namespace {

constexpr std::array<std::pair<std::uint64_t, std::int64_t>, 4> pairs{{
    {ModifierFlags::control, carbon::controlKey},
    {ModifierFlags::option, carbon::optionKey},
    {ModifierFlags::shift, carbon::shiftKey},
    {ModifierFlags::command, carbon::cmdKey},
}};

} // namespace

// For example, 0x0300 (cmdKey and shiftKey) gives 0x120000, and carbon() turns that back into
// 0x0300. A mask with alphaLock added gives the same flags, as that bit has no pair.
ModifierFlags ModifierFlags::fromCarbon(std::int64_t mask) {
    ModifierFlags flags;
    for (const auto& [flag, bit] : pairs)
        if (mask & bit)
            flags.rawValue |= flag;
    return flags;
}

std::int64_t ModifierFlags::carbon() const {
    std::int64_t mask = 0;
    for (const auto& [flag, bit] : pairs)
        if (rawValue & flag)
            mask |= bit;
    return mask;
}

// The order of the tests is the order of the symbols, whatever order the flags were set in.
QString ModifierFlags::description() const {
    QString text;
    if (contains(control))
        text += QChar(0x2303);
    if (contains(option))
        text += QChar(0x2325);
    if (contains(shift))
        text += QChar(0x21E7);
    if (contains(command))
        text += QChar(0x2318);
    return text;
}

// Unlike description(), this also reports caps lock and function.
QStringList ModifierFlags::as_string_list() const {
    static const std::array<std::pair<std::uint64_t, const char*>, 6> words{{
        {control, "ctrl"},
        {option, "option"},
        {shift, "shift"},
        {command, "cmd"},
        {capsLock, "caps"},
        {function, "fcn"},
    }};
    QStringList list;
    for (const auto& [flag, word] : words)
        if (contains(flag))
            list << QString::fromLatin1(word);
    return list;
}

} // namespace KeyboardShortcuts
