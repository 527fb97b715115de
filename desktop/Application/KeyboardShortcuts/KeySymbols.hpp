#pragma once

// From key positions to X key symbols: the server's keymap and xkbcommon speak in symbols, stored
// shortcuts in positions.

#include "desktop/Application/KeyboardShortcuts/Key.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace KeyboardShortcuts {

// The symbol of a named key; none for any other code.
std::optional<std::uint32_t> keySymbol(Key key);
// How many keys have a symbol.
std::size_t keySymbolCount();

} // namespace KeyboardShortcuts
