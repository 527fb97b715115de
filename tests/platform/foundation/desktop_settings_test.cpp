// The desktop's settings: GNOME's title-bar values as actions, and the reads through the default
// schema source, over a schema folder of the tests' own and GIO's memory backend.

#include "platform/foundation/desktop_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

TEST(DesktopSettings, GnomeTitleBarValuesMapToTheirActions) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"minimize", "Minimize"},
        {"toggle-maximize", "Maximize"},
        {"toggle-maximize-horizontally", "None"},
        {"toggle-shade", "None"},
        {"lower", "None"},
        {"menu", "None"},
        {"none", "None"},
        {"", "None"},
        // GNOME's values are lower case: anything else is no value of its own.
        {"Minimize", "None"},
    };
    for (const auto& [value, action] : cases)
        EXPECT_EQ(platform::title_bar_double_click_action_for(value), action) << value.toStdString();
}

TEST(DesktopSettings, KeysReadThroughTheDefaultSourceAndAreAbsentWhereTheSchemaSaysNothing) {
    // GIO takes its schema folders and its backend once, at its first use in the process: here.
    setenv("GSETTINGS_SCHEMA_DIR", KORVANE_TEST_SCHEMAS, 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The tests' schema of GNOME's name comes first, its enumeration defaulting to 'minimize'.
    EXPECT_EQ(platform::title_bar_double_click_action(), std::optional<QString>("Minimize"));
    EXPECT_EQ(
        platform::desktop_string_setting("org.gnome.desktop.wm.preferences", "action-double-click-titlebar"),
        std::optional<QString>("minimize"));
    EXPECT_EQ(platform::desktop_string_setting("org.korvane.test.desktop", "title"),
              std::optional<QString>("Court A"));
    EXPECT_EQ(platform::desktop_string_setting("org.korvane.test.desktop", "count"), std::nullopt);
    EXPECT_EQ(platform::desktop_string_setting("org.korvane.test.desktop", "missing"), std::nullopt);
    EXPECT_EQ(platform::desktop_string_setting("org.korvane.test.absent", "title"), std::nullopt);
}

} // namespace
