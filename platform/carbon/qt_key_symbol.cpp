/*
 * Turns key events and Qt key codes into X key symbols by table lookup and fixed offsets.
 * key_symbol_of picks the route: a native symbol goes straight through unshifted_key_symbol, a Qt
 * code through key_symbol_of_qt_key, which hands printable codes on to the same function. Nothing
 * is kept between calls but two constant tables, each built on first use.
 */
#include "platform/carbon/qt_key_symbol.hpp"

#include <QKeyEvent>

#include <xkbcommon/xkbcommon.h>

#include <unordered_map>

namespace platform {

std::optional<std::uint32_t> key_symbol_of_qt_key(int key) {
    // Keys whose Qt code is not their key symbol (Latin-1 keys' codes are their upper-case symbols).
    static const std::unordered_map<int, std::uint32_t> table{
        {Qt::Key_Escape, XKB_KEY_Escape},
        {Qt::Key_Tab, XKB_KEY_Tab},
        {Qt::Key_Backtab, XKB_KEY_Tab},
        {Qt::Key_Backspace, XKB_KEY_BackSpace},
        {Qt::Key_Return, XKB_KEY_Return},
        {Qt::Key_Enter, XKB_KEY_KP_Enter},
        {Qt::Key_Delete, XKB_KEY_Delete},
        {Qt::Key_Home, XKB_KEY_Home},
        {Qt::Key_End, XKB_KEY_End},
        {Qt::Key_Left, XKB_KEY_Left},
        {Qt::Key_Up, XKB_KEY_Up},
        {Qt::Key_Right, XKB_KEY_Right},
        {Qt::Key_Down, XKB_KEY_Down},
        {Qt::Key_PageUp, XKB_KEY_Prior},
        {Qt::Key_PageDown, XKB_KEY_Next},
        {Qt::Key_Help, XKB_KEY_Help},
        {Qt::Key_VolumeUp, XKB_KEY_XF86AudioRaiseVolume},
        {Qt::Key_VolumeDown, XKB_KEY_XF86AudioLowerVolume},
        {Qt::Key_VolumeMute, XKB_KEY_XF86AudioMute},
    };
    if (const auto found = table.find(key); found != table.end())
        return found->second;
    // Both sets of function key codes run without gaps, so an offset is enough: Qt::Key_F5 is 4
    // above Qt::Key_F1 and gives XKB_KEY_F1 + 4, XKB_KEY_F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + (key - Qt::Key_F1);
    // In this range the Qt code equals the symbol: Qt::Key_A is 0x41, the symbol "A", and comes
    // back as 0x61, "a".
    if (key >= 0x20 && key <= 0x7E)
        return unshifted_key_symbol(static_cast<std::uint32_t>(key));
    return std::nullopt;
}

std::uint32_t unshifted_key_symbol(std::uint32_t symbol) {
    static const std::unordered_map<std::uint32_t, std::uint32_t> shifted{
        {XKB_KEY_exclam, XKB_KEY_1},
        {XKB_KEY_at, XKB_KEY_2},
        {XKB_KEY_numbersign, XKB_KEY_3},
        {XKB_KEY_dollar, XKB_KEY_4},
        {XKB_KEY_percent, XKB_KEY_5},
        {XKB_KEY_asciicircum, XKB_KEY_6},
        {XKB_KEY_ampersand, XKB_KEY_7},
        {XKB_KEY_asterisk, XKB_KEY_8},
        {XKB_KEY_parenleft, XKB_KEY_9},
        {XKB_KEY_parenright, XKB_KEY_0},
        {XKB_KEY_underscore, XKB_KEY_minus},
        {XKB_KEY_plus, XKB_KEY_equal},
        {XKB_KEY_braceleft, XKB_KEY_bracketleft},
        {XKB_KEY_braceright, XKB_KEY_bracketright},
        {XKB_KEY_bar, XKB_KEY_backslash},
        {XKB_KEY_colon, XKB_KEY_semicolon},
        {XKB_KEY_quotedbl, XKB_KEY_apostrophe},
        {XKB_KEY_less, XKB_KEY_comma},
        {XKB_KEY_greater, XKB_KEY_period},
        {XKB_KEY_question, XKB_KEY_slash},
        {XKB_KEY_asciitilde, XKB_KEY_grave},
        {XKB_KEY_ISO_Left_Tab, XKB_KEY_Tab},
    };
    const auto found = shifted.find(symbol);
    // A symbol outside the table that has no lower case comes back unchanged.
    return found != shifted.end() ? found->second : xkb_keysym_to_lower(symbol);
}

std::optional<std::uint32_t> key_symbol_of(const QKeyEvent& event) {
    // Zero means that the event carries no native symbol. With one the result is never empty, even
    // for a modifier key, unlike the Qt code route.
    if (const quint32 native = event.nativeVirtualKey())
        return unshifted_key_symbol(native);
    return key_symbol_of_qt_key(event.key());
}

} // namespace platform
