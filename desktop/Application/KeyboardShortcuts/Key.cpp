/*
 * Provides the lookup from a lower-case letter to its key.
 */
#include "desktop/Application/KeyboardShortcuts/Key.hpp"

namespace KeyboardShortcuts {

// Lookups are case-sensitive, so "A" finds nothing. Test for presence first: QHash's value()
// returns a default Key for a missing entry, and that has code 0, the same as Key::a.
const QHash<QString, Key>& keys_map() {
    static const QHash<QString, Key> map{
        {QStringLiteral("a"), Key::a}, {QStringLiteral("b"), Key::b}, {QStringLiteral("c"), Key::c},
        {QStringLiteral("d"), Key::d}, {QStringLiteral("e"), Key::e}, {QStringLiteral("f"), Key::f},
        {QStringLiteral("g"), Key::g}, {QStringLiteral("h"), Key::h}, {QStringLiteral("i"), Key::i},
        {QStringLiteral("j"), Key::j}, {QStringLiteral("k"), Key::k}, {QStringLiteral("l"), Key::l},
        {QStringLiteral("m"), Key::m}, {QStringLiteral("n"), Key::n}, {QStringLiteral("o"), Key::o},
        {QStringLiteral("p"), Key::p}, {QStringLiteral("q"), Key::q}, {QStringLiteral("r"), Key::r},
        {QStringLiteral("s"), Key::s}, {QStringLiteral("t"), Key::t}, {QStringLiteral("u"), Key::u},
        {QStringLiteral("v"), Key::v}, {QStringLiteral("w"), Key::w}, {QStringLiteral("x"), Key::x},
        {QStringLiteral("y"), Key::y}, {QStringLiteral("z"), Key::z},
    };
    // The reference stays valid until static destruction, and C++ makes the first initialisation
    // thread-safe.
    return map;
}

} // namespace KeyboardShortcuts
