#pragma once

// The desktop's own settings, read through GIO's settings schemas (where GNOME keeps its
// preferences), each when asked, so that a change on the desktop holds from the next use on.

#include <QString>

#include <optional>

namespace platform {

// What a double click on a window's title bar does, from GNOME's window-manager preferences:
// "Minimize", "Maximize" or "None"; none when the desktop has no such setting.
std::optional<QString> title_bar_double_click_action();

// The action for a value of GNOME's setting ('minimize', 'toggle-maximize', 'lower', ...).
QString title_bar_double_click_action_for(const QString& desktop_value);

// A string (or enumeration) key of a schema of the default schema source; none when the schema
// or the key is absent or the key holds another type.
std::optional<QString> desktop_string_setting(const char* schema_id, const char* key);

} // namespace platform
