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
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + (key - Qt::Key_F1);
    if (key >= 0x20 && key <= 0x7E)
        return xkb_keysym_to_lower(static_cast<xkb_keysym_t>(key));
    return std::nullopt;
}

std::optional<std::uint32_t> key_symbol_of(const QKeyEvent& event) {
    if (const quint32 native = event.nativeVirtualKey())
        return xkb_keysym_to_lower(native);
    return key_symbol_of_qt_key(event.key());
}

} // namespace platform
