/*
 * Looks up the X key symbol of a key position in one constant hash table, keyed by the position's
 * raw code. The table is built on the first call and only read afterwards, so both public
 * functions share it without a lock or a setup call. KeyboardLayout::character starts from the
 * symbol found here and searches its keymap for a key that carries it, while RecorderCocoa runs
 * once through the codes 0 to 127 to build the opposite map, from symbol to key. A changed row
 * therefore affects both the characters found for keys and the keys that recording recognises.
 */
#include "desktop/Application/KeyboardShortcuts/KeySymbols.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <unordered_map>

namespace KeyboardShortcuts {

namespace {

// The symbol each key position gives on a US layout without modifiers (the keypad's with NumLock
// on, as the key's caps show it).
const std::unordered_map<std::int64_t, std::uint32_t>& symbols() {
    // Letters stand under their lower-case symbol, XKB_KEY_a and not XKB_KEY_A, because the
    // reverse lookup compares whole values; RecorderCocoa passes a pressed symbol through
    // unshifted_key_symbol before it searches. Keypad keys have KP symbols of their own, so
    // keypad1 gives XKB_KEY_KP_1 and not the XKB_KEY_1 of Key::one. Keep each symbol in one row
    // only: the reverse map keeps the first code it meets for a symbol, so a second key with the
    // same symbol could not be recorded. Note that delete_ gives BackSpace, while deleteForward
    // gives Delete.
    static const std::unordered_map<std::int64_t, std::uint32_t> table{
        {Key::a.rawValue, XKB_KEY_a},
        {Key::s.rawValue, XKB_KEY_s},
        {Key::d.rawValue, XKB_KEY_d},
        {Key::f.rawValue, XKB_KEY_f},
        {Key::h.rawValue, XKB_KEY_h},
        {Key::g.rawValue, XKB_KEY_g},
        {Key::z.rawValue, XKB_KEY_z},
        {Key::x.rawValue, XKB_KEY_x},
        {Key::c.rawValue, XKB_KEY_c},
        {Key::v.rawValue, XKB_KEY_v},
        {Key::b.rawValue, XKB_KEY_b},
        {Key::q.rawValue, XKB_KEY_q},
        {Key::w.rawValue, XKB_KEY_w},
        {Key::e.rawValue, XKB_KEY_e},
        {Key::r.rawValue, XKB_KEY_r},
        {Key::y.rawValue, XKB_KEY_y},
        {Key::t.rawValue, XKB_KEY_t},
        {Key::one.rawValue, XKB_KEY_1},
        {Key::two.rawValue, XKB_KEY_2},
        {Key::three.rawValue, XKB_KEY_3},
        {Key::four.rawValue, XKB_KEY_4},
        {Key::six.rawValue, XKB_KEY_6},
        {Key::five.rawValue, XKB_KEY_5},
        {Key::equal.rawValue, XKB_KEY_equal},
        {Key::nine.rawValue, XKB_KEY_9},
        {Key::seven.rawValue, XKB_KEY_7},
        {Key::minus.rawValue, XKB_KEY_minus},
        {Key::eight.rawValue, XKB_KEY_8},
        {Key::zero.rawValue, XKB_KEY_0},
        {Key::rightBracket.rawValue, XKB_KEY_bracketright},
        {Key::o.rawValue, XKB_KEY_o},
        {Key::u.rawValue, XKB_KEY_u},
        {Key::leftBracket.rawValue, XKB_KEY_bracketleft},
        {Key::i.rawValue, XKB_KEY_i},
        {Key::p.rawValue, XKB_KEY_p},
        {Key::return_.rawValue, XKB_KEY_Return},
        {Key::l.rawValue, XKB_KEY_l},
        {Key::j.rawValue, XKB_KEY_j},
        {Key::quote.rawValue, XKB_KEY_apostrophe},
        {Key::k.rawValue, XKB_KEY_k},
        {Key::semicolon.rawValue, XKB_KEY_semicolon},
        {Key::backslash.rawValue, XKB_KEY_backslash},
        {Key::comma.rawValue, XKB_KEY_comma},
        {Key::slash.rawValue, XKB_KEY_slash},
        {Key::n.rawValue, XKB_KEY_n},
        {Key::m.rawValue, XKB_KEY_m},
        {Key::period.rawValue, XKB_KEY_period},
        {Key::tab.rawValue, XKB_KEY_Tab},
        {Key::space.rawValue, XKB_KEY_space},
        {Key::backtick.rawValue, XKB_KEY_grave},
        {Key::delete_.rawValue, XKB_KEY_BackSpace},
        {Key::escape.rawValue, XKB_KEY_Escape},
        {Key::rightCommand.rawValue, XKB_KEY_Super_R},
        {Key::command.rawValue, XKB_KEY_Super_L},
        {Key::shift.rawValue, XKB_KEY_Shift_L},
        {Key::capsLock.rawValue, XKB_KEY_Caps_Lock},
        {Key::option.rawValue, XKB_KEY_Alt_L},
        {Key::control.rawValue, XKB_KEY_Control_L},
        {Key::rightShift.rawValue, XKB_KEY_Shift_R},
        {Key::rightOption.rawValue, XKB_KEY_Alt_R},
        {Key::rightControl.rawValue, XKB_KEY_Control_R},
        {Key::function.rawValue, XKB_KEY_XF86Fn},
        {Key::f17.rawValue, XKB_KEY_F17},
        {Key::keypadDecimal.rawValue, XKB_KEY_KP_Decimal},
        {Key::keypadMultiply.rawValue, XKB_KEY_KP_Multiply},
        {Key::keypadPlus.rawValue, XKB_KEY_KP_Add},
        {Key::keypadClear.rawValue, XKB_KEY_Clear},
        {Key::volumeUp.rawValue, XKB_KEY_XF86AudioRaiseVolume},
        {Key::volumeDown.rawValue, XKB_KEY_XF86AudioLowerVolume},
        {Key::mute.rawValue, XKB_KEY_XF86AudioMute},
        {Key::keypadDivide.rawValue, XKB_KEY_KP_Divide},
        {Key::keypadEnter.rawValue, XKB_KEY_KP_Enter},
        {Key::keypadMinus.rawValue, XKB_KEY_KP_Subtract},
        {Key::f18.rawValue, XKB_KEY_F18},
        {Key::f19.rawValue, XKB_KEY_F19},
        {Key::keypadEquals.rawValue, XKB_KEY_KP_Equal},
        {Key::keypad0.rawValue, XKB_KEY_KP_0},
        {Key::keypad1.rawValue, XKB_KEY_KP_1},
        {Key::keypad2.rawValue, XKB_KEY_KP_2},
        {Key::keypad3.rawValue, XKB_KEY_KP_3},
        {Key::keypad4.rawValue, XKB_KEY_KP_4},
        {Key::keypad5.rawValue, XKB_KEY_KP_5},
        {Key::keypad6.rawValue, XKB_KEY_KP_6},
        {Key::keypad7.rawValue, XKB_KEY_KP_7},
        {Key::f20.rawValue, XKB_KEY_F20},
        {Key::keypad8.rawValue, XKB_KEY_KP_8},
        {Key::keypad9.rawValue, XKB_KEY_KP_9},
        {Key::f5.rawValue, XKB_KEY_F5},
        {Key::f6.rawValue, XKB_KEY_F6},
        {Key::f7.rawValue, XKB_KEY_F7},
        {Key::f3.rawValue, XKB_KEY_F3},
        {Key::f8.rawValue, XKB_KEY_F8},
        {Key::f9.rawValue, XKB_KEY_F9},
        {Key::f11.rawValue, XKB_KEY_F11},
        {Key::f13.rawValue, XKB_KEY_F13},
        {Key::f16.rawValue, XKB_KEY_F16},
        {Key::f14.rawValue, XKB_KEY_F14},
        {Key::f10.rawValue, XKB_KEY_F10},
        {Key::f12.rawValue, XKB_KEY_F12},
        {Key::f15.rawValue, XKB_KEY_F15},
        {Key::help.rawValue, XKB_KEY_Help},
        {Key::home.rawValue, XKB_KEY_Home},
        {Key::pageUp.rawValue, XKB_KEY_Prior},
        {Key::deleteForward.rawValue, XKB_KEY_Delete},
        {Key::f4.rawValue, XKB_KEY_F4},
        {Key::end.rawValue, XKB_KEY_End},
        {Key::f2.rawValue, XKB_KEY_F2},
        {Key::pageDown.rawValue, XKB_KEY_Next},
        {Key::f1.rawValue, XKB_KEY_F1},
        {Key::leftArrow.rawValue, XKB_KEY_Left},
        {Key::rightArrow.rawValue, XKB_KEY_Right},
        {Key::downArrow.rawValue, XKB_KEY_Down},
        {Key::upArrow.rawValue, XKB_KEY_Up},
    };
    // The map is a function-local static, so the reference stays valid after the call and callers
    // need not copy the table.
    return table;
}

} // namespace

// Only the raw code takes part in the lookup, so a Key made from a bare number, as RecorderCocoa
// does with Key{code}, works like a named one.
std::optional<std::uint32_t> keySymbol(Key key) {
    const auto& table = symbols();
    const auto found = table.find(key.rawValue);
    // A code without a row is an ordinary result and not an error: the table has fewer rows than
    // the 128 codes RecorderCocoa tries, and that loop skips the empty answers.
    // KeyboardLayout::character likewise returns no character at once, without searching the
    // keymap.
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

// Counts distinct codes, since the map holds one entry per code: two rows with the same raw value
// would add only one to the result.
std::size_t keySymbolCount() {
    return symbols().size();
}

} // namespace KeyboardShortcuts
