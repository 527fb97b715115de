#pragma once

// The X key symbol of a key the toolkit reports: the windowing system's own symbol when the event
// carries one (xcb and Wayland do), else the toolkit's key code turned into a symbol (synthesised
// events carry none). Letters give their lower-case symbol, as the keys of a combination do.

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace platform {

// A Qt::Key; none for keys without a symbol here (modifier keys among them).
std::optional<std::uint32_t> key_symbol_of_qt_key(int key);
std::optional<std::uint32_t> key_symbol_of(const QKeyEvent& event);

} // namespace platform
