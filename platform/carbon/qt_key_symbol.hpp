#pragma once

// The X key symbol of a key the toolkit reports: the windowing system's own symbol when the event
// carries one (xcb and Wayland do), else the toolkit's key code turned into a symbol (synthesised
// events carry none). A combination names its key by the key's unshifted symbol, so a letter gives
// its lower-case symbol and a shifted sign the symbol of its key on a US layout ("!" gives "1").

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace platform {

// A Qt::Key; none for keys without a symbol here (modifier keys among them).
std::optional<std::uint32_t> key_symbol_of_qt_key(int key);
// The unshifted symbol of the key that gives the symbol on a US layout.
std::uint32_t unshifted_key_symbol(std::uint32_t symbol);
std::optional<std::uint32_t> key_symbol_of(const QKeyEvent& event);

} // namespace platform
