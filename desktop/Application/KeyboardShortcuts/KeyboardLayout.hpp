#pragma once

// The keyboard layout that gives a key its character: a keymap compiled by xkbcommon. The
// process's layout is a fixed US one, so that shortcut texts do not change with the machine.

#include "desktop/Application/KeyboardShortcuts/Key.hpp"

#include <QString>

#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace KeyboardShortcuts {

class KeyboardLayout {
public:
    // Throws std::runtime_error when xkbcommon cannot compile the layout.
    explicit KeyboardLayout(const char* layout);
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // Made once, on first use.
    static const KeyboardLayout& current();

    // The character the key types without modifiers; none when the layout has no such key or
    // the key types nothing printable.
    std::optional<QString> character(Key key) const;

private:
    xkb_context* _context = nullptr;
    xkb_keymap* _keymap = nullptr;
};

} // namespace KeyboardShortcuts
