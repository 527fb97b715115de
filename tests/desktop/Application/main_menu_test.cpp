// The main menu's outlets and what each command posts, flips and stores.

#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"

#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/scratch_dir.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Check = MenuItemModel::Check;
using korvane::test::scratch_dir_t;

// A menu over a centre and a settings file of its own, recording every post and every call to
// the tagging page.
struct menu_rig_t {
    scratch_dir_t dir;
    platform::notification_center_t center;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    std::vector<std::optional<bool>> tagging_calls;
    MainMenuModel menu{{&center, settings, [this](bool visible) { tagging_calls.push_back(visible); }}};
    QObject observer;
    std::vector<std::string> posted;

    explicit menu_rig_t(const std::vector<QString>& names) {
        for (const QString& name : names)
            center.add_observer(name, nullptr, &observer,
                                [this](const platform::notification_t& notification) {
                                    EXPECT_EQ(notification.sender, nullptr);
                                    EXPECT_TRUE(notification.user_info.isEmpty());
                                    posted.push_back(notification.name.toStdString());
                                });
    }
    std::vector<std::string> posts() {
        // Posts arrive as queued calls on this thread.
        QCoreApplication::sendPostedEvents();
        return std::exchange(posted, {});
    }
};

const std::vector<QString> every_notification = {"change_site",
                                                 "close_session",
                                                 "enter_customer_code",
                                                 "show_update_dialog",
                                                 "visit_web_dashboard",
                                                 "save_window_state",
                                                 "restore_last_window_state",
                                                 "toggle_tagging_view",
                                                 "toggle_playlists_view",
                                                 "toggle_user_interface_mode",
                                                 "toggle_play",
                                                 "step_forward",
                                                 "step_backward",
                                                 "jump_forward",
                                                 "jump_backward",
                                                 "toggle_slowmotion",
                                                 "create_resume_joystick_track",
                                                 "toggle_all_player_markers",
                                                 "toggle_all_player_labels",
                                                 "toggle_motion_trails",
                                                 "toggle_world_calibration",
                                                 "toggle_raw_video",
                                                 "toggle_color_correction",
                                                 "toggle_no_clip",
                                                 "toggle_crossfade",
                                                 "toggle_fps",
                                                 "toggle_ptz"};

TEST(MainMenu, EveryOutletIsThereByName) {
    menu_rig_t rig(every_notification);
    const std::vector<QString> items = {"changeSiteMenuItem",
                                        "closeSessionMenuItem",
                                        "showTaggingViewMenuItem",
                                        "showPlaylistsViewMenuItem",
                                        "userInterfaceMenuItem",
                                        "playbackMenuItem",
                                        "toggleSlowmotionMenuItem",
                                        "trackingMenuItem",
                                        "createResumeJoystickTrackMenuItem",
                                        "playerTrackingMenuItem",
                                        "playerTrackingToggleMarkersMenuItem",
                                        "playerTrackingToggleLabelsMenuItem",
                                        "playerTrackingToggleMotionTrailsMenuItem",
                                        "playerTrackingSyncMenuItem",
                                        "developerMenuItem",
                                        "showWorldCalibrationMenuItem",
                                        "showRawVideoMenuItem",
                                        "showFPSMenuItem",
                                        "showPTZMenuItem",
                                        "enableColorCorrectionMenuItem",
                                        "enableCrossfadeMenuItem",
                                        "enableClippingMenuItem",
                                        "webDashboardMenuItem"};
    for (const QString& name : items)
        EXPECT_NE(rig.menu.item(name), nullptr) << name.toStdString();
    for (const QString& name : {"externalMonitorsMenu", "playbackMenu", "userInterfaceMenu"})
        EXPECT_NE(rig.menu.menu(name), nullptr) << name.toStdString();
    EXPECT_EQ(rig.menu.item("nothingOfThatName"), nullptr);

    // The outlets that open menus hold the menus of the same names.
    EXPECT_EQ(rig.menu.item("playbackMenuItem")->submenu(), rig.menu.menu("playbackMenu"));
    EXPECT_EQ(rig.menu.item("userInterfaceMenuItem")->submenu(), rig.menu.menu("userInterfaceMenu"));
    std::vector<int> tags;
    for (MenuItemModel* mode : rig.menu.menu("userInterfaceMenu")->items())
        tags.push_back(mode->tag());
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2}));

    // Names are unique and every action is a command.
    std::set<QString> names;
    for (MenuItemModel* item : rig.menu.all_items()) {
        EXPECT_TRUE(names.insert(item->objectName()).second) << item->objectName().toStdString();
        EXPECT_FALSE(item->title().isEmpty()) << item->objectName().toStdString();
    }
    EXPECT_EQ(rig.menu.item("quitApplication")->shortcut(), "Ctrl+Q");
}

struct command_case_t {
    QString item;
    std::string notification; // empty: none
    bool flips;
};

TEST(MainMenu, EachCommandPostsItsNotificationAndTogglesFlipFirst) {
    const std::vector<command_case_t> cases = {
        {"changeSiteMenuItem", "change_site", false},
        {"closeSessionMenuItem", "close_session", false},
        {"enterCustomerCode", "enter_customer_code", false},
        {"checkForUpdates", "show_update_dialog", false},
        {"webDashboardMenuItem", "visit_web_dashboard", false},
        {"saveWindowState", "save_window_state", false},
        {"restoreLastWindowState", "restore_last_window_state", false},
        {"showTaggingViewMenuItem", "toggle_tagging_view", true},
        {"showPlaylistsViewMenuItem", "toggle_playlists_view", true},
        {"togglePlay", "toggle_play", false},
        {"stepForward", "step_forward", false},
        {"stepBackward", "step_backward", false},
        {"jumpForward", "jump_forward", false},
        {"jumpBackward", "jump_backward", false},
        {"toggleSlowmotionMenuItem", "toggle_slowmotion", true},
        {"createResumeJoystickTrackMenuItem", "create_resume_joystick_track", false},
        {"playerTrackingToggleMarkersMenuItem", "toggle_all_player_markers", true},
        {"playerTrackingToggleLabelsMenuItem", "toggle_all_player_labels", true},
        {"playerTrackingToggleMotionTrailsMenuItem", "toggle_motion_trails", true},
        {"playerTrackingSyncMenuItem", "", false},
        {"showWorldCalibrationMenuItem", "toggle_world_calibration", true},
        {"showRawVideoMenuItem", "toggle_raw_video", true},
        {"enableColorCorrectionMenuItem", "toggle_color_correction", true},
        {"enableClippingMenuItem", "toggle_no_clip", true},
        {"enableCrossfadeMenuItem", "toggle_crossfade", true},
        {"showFPSMenuItem", "toggle_fps", true},
        {"showPTZMenuItem", "toggle_ptz", true},
    };
    struct flip_t {
        Check before, after;
    };
    const std::vector<flip_t> flips = {
        {Check::off, Check::on}, {Check::mixed, Check::on}, {Check::on, Check::off}};
    menu_rig_t rig(every_notification);
    for (const auto& c : cases) {
        MenuItemModel* item = rig.menu.item(c.item);
        ASSERT_NE(item, nullptr) << c.item.toStdString();
        const std::vector<std::string> expected =
            c.notification.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notification};
        for (const flip_t& flip : flips) {
            item->set_check(flip.before);
            item->trigger();
            EXPECT_EQ(item->check(), c.flips ? flip.after : flip.before) << c.item.toStdString();
            EXPECT_EQ(rig.posts(), expected) << c.item.toStdString();
        }
    }
    EXPECT_TRUE(rig.tagging_calls.empty());
}

TEST(MainMenu, ADisabledItemRunsNothing) {
    menu_rig_t rig(every_notification);
    MenuItemModel* item = rig.menu.item("showRawVideoMenuItem");
    item->set_enabled(false);
    item->trigger();
    EXPECT_EQ(item->check(), Check::off);
    EXPECT_TRUE(rig.posts().empty());
}

TEST(MainMenu, QuitAndLogFilesAreRequestsForTheWindowSide) {
    menu_rig_t rig(every_notification);
    QSignalSpy quits(&rig.menu, &MainMenuModel::quit_requested);
    QSignalSpy logs(&rig.menu, &MainMenuModel::show_log_files_requested);
    rig.menu.item("quitApplication")->trigger();
    rig.menu.item("quitApplication")->trigger();
    rig.menu.item("showLogFilesInFinder")->trigger();
    EXPECT_EQ(quits.count(), 2);
    EXPECT_EQ(logs.count(), 1);
    EXPECT_TRUE(rig.posts().empty());
}

struct mode_case_t {
    const char* name;
    std::optional<int> stored; // none: never stored
    int chosen;
    std::vector<std::optional<bool>> tagging;
};

TEST(MainMenu, SetUserInterfaceChecksStoresPostsAndShowsTheTaggingPageLeavingModeZero) {
    const std::vector<mode_case_t> cases = {
        {"0 to 1 shows the tagging page", 0, 1, {true}},
        {"1 to 2 leaves it", 1, 2, {}},
        {"2 to 1 leaves it", 2, 1, {}},
        {"1 to 0 hides it", 1, 0, {false}},
        {"2 to 0 hides it", 2, 0, {false}},
        {"0 to 0 hides it", 0, 0, {false}},
        {"unset counts as 0", std::nullopt, 2, {true}},
        {"the same side-bar mode again changes nothing of the page", 1, 1, {}},
    };
    for (const auto& c : cases) {
        menu_rig_t rig(every_notification);
        if (c.stored)
            rig.settings->set_value(MainMenuModel::userInterfaceModeKey, *c.stored);
        MenuModel* modes = rig.menu.menu("userInterfaceMenu");
        // Stale checks on every item: the choice leaves only its own.
        for (MenuItemModel* mode : modes->items())
            mode->set_check(Check::mixed);
        modes->items()[c.chosen]->trigger();
        for (MenuItemModel* mode : modes->items())
            EXPECT_EQ(mode->checked(), mode->tag() == c.chosen) << c.name;
        EXPECT_EQ(rig.settings->value(MainMenuModel::userInterfaceModeKey).toInt(), c.chosen) << c.name;
        EXPECT_EQ(rig.tagging_calls, c.tagging) << c.name;
        EXPECT_EQ(rig.posts(), std::vector<std::string>{"toggle_user_interface_mode"}) << c.name;
    }
}

TEST(MainMenu, TheStoredModeIsCheckedAtLaunchLeavingTheOthers) {
    menu_rig_t rig(every_notification);
    rig.settings->set_value(MainMenuModel::userInterfaceModeKey, 2);
    MenuModel* modes = rig.menu.menu("userInterfaceMenu");
    modes->items()[0]->set_checked(true);
    rig.menu.sync_user_interface_mode();
    EXPECT_TRUE(modes->items()[0]->checked());
    EXPECT_FALSE(modes->items()[1]->checked());
    EXPECT_TRUE(modes->items()[2]->checked());
    EXPECT_TRUE(rig.posts().empty());
}

TEST(MainMenu, StatesSignalOnlyRealChanges) {
    menu_rig_t rig(every_notification);
    MenuItemModel* item = rig.menu.item("showFPSMenuItem");
    QSignalSpy enabled(item, &MenuItemModel::enabledChanged);
    QSignalSpy checks(item, &MenuItemModel::checkStateChanged);
    QSignalSpy visible(item, &MenuItemModel::visibleChanged);
    for (int second = 0; second < 3; ++second) {
        item->set_enabled(false);
        item->set_checked(true);
        item->set_visible(false);
    }
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(checks.count(), 1);
    EXPECT_EQ(visible.count(), 1);
}

TEST(MainMenu, ExternalMonitorsAreListedOrSaidToBeMissing) {
    menu_rig_t rig(every_notification);
    MenuModel* monitors = rig.menu.menu("externalMonitorsMenu");
    ASSERT_EQ(monitors->items().size(), 1u);
    EXPECT_EQ(monitors->items()[0]->title(), "No External Monitors found");
    EXPECT_FALSE(monitors->items()[0]->enabled());

    QSignalSpy rebuilt(monitors, &MenuModel::itemsChanged);
    const QVector<MainMenuModel::external_monitor_t> two = {{"Left", true, 7}, {"Right", false, 9}};
    rig.menu.set_external_monitors(two);
    rig.menu.set_external_monitors(two);
    EXPECT_EQ(rebuilt.count(), 1) << "rebuilt once, then left alone";
    ASSERT_EQ(monitors->items().size(), 2u);
    EXPECT_EQ(monitors->items()[0]->title(), "Left");
    EXPECT_TRUE(monitors->items()[0]->checked());
    EXPECT_EQ(monitors->items()[1]->tag(), 9);
    EXPECT_FALSE(monitors->items()[1]->checked());

    QSignalSpy toggled(&rig.menu, &MainMenuModel::external_monitor_toggled);
    monitors->items()[1]->trigger();
    monitors->items()[0]->trigger();
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled[0][0].toLongLong(), 9);
    EXPECT_TRUE(toggled[0][1].toBool()) << "flipped first, then signalled";
    EXPECT_TRUE(monitors->items()[1]->checked());
    EXPECT_FALSE(toggled[1][1].toBool());
    EXPECT_FALSE(monitors->items()[0]->checked());
    EXPECT_TRUE(rig.posts().empty());


    rig.menu.set_external_monitors({});
    ASSERT_EQ(monitors->items().size(), 1u);
    EXPECT_FALSE(monitors->items()[0]->enabled());
}

} // namespace
