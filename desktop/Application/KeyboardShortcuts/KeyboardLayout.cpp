#include "desktop/Application/KeyboardShortcuts/KeyboardLayout.hpp"

#include "desktop/Application/KeyboardShortcuts/KeySymbols.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <stdexcept>

namespace KeyboardShortcuts {

namespace {

std::optional<QString> printable(xkb_keysym_t symbol) {
    std::array<char, 16> text{};
    const int length = xkb_keysym_to_utf8(symbol, text.data(), text.size());
    if (length <= 1)
        return std::nullopt;
    const auto string = QString::fromUtf8(text.data());
    for (const QChar c : string)
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    return string;
}

} // namespace

KeyboardLayout::KeyboardLayout(const char* layout) {
    // No environment and no include paths of the user's: the same keymap on every machine.
    _context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!_context)
        throw std::runtime_error("no xkbcommon context");
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    _keymap = xkb_keymap_new_from_names(_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!_keymap) {
        xkb_context_unref(_context);
        throw std::runtime_error(std::string("cannot compile the keyboard layout ") + layout);
    }
}

KeyboardLayout::~KeyboardLayout() {
    xkb_keymap_unref(_keymap);
    xkb_context_unref(_context);
}

const KeyboardLayout& KeyboardLayout::current() {
    static const KeyboardLayout layout("us");
    return layout;
}

std::optional<QString> KeyboardLayout::character(Key key) const {
    const auto symbol = keySymbol(key);
    if (!symbol)
        return std::nullopt;
    // Find the key that carries the symbol on the first layout; its unmodified level is what the
    // key types (a letter key gives its lower-case letter even when found by another level).
    const xkb_keycode_t min = xkb_keymap_min_keycode(_keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(_keymap);
    for (xkb_keycode_t code = min; code <= max; ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(_keymap, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* symbols = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(_keymap, code, 0, level, &symbols);
            for (int i = 0; i < count; ++i) {
                if (symbols[i] != *symbol)
                    continue;
                const xkb_keysym_t* base = nullptr;
                if (xkb_keymap_key_get_syms_by_level(_keymap, code, 0, 0, &base) == 1)
                    if (auto text = printable(base[0]))
                        return text;
                // A keypad key types its digit with NumLock on only.
                return printable(*symbol);
            }
        }
    }
    return std::nullopt;
}

} // namespace KeyboardShortcuts
