// The main menu's outlets and what each command posts, flips and stores; its sync with the
// application state over scripted session models and screens, and the state's menu requests.

#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/MenuItemModel.hpp"
#include "desktop/Application/MenuModel.hpp"
#include "desktop/Application/MenuSync/MainMenuSync.hpp"

#include "app/Classes/data_store_fixture.hpp"

#include "Classes/ExternalMonitorScreens.hpp"
#include "Classes/Recording.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "schemas/local_recording.hpp"
#include "support/scratch_dir.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtNumeric>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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
    // Members are built in this order and destroyed in reverse. The settings file's path comes
    // from the directory, and the menu takes the centre and the settings, so moving one of these
    // below its user would hand over something not yet built.
    scratch_dir_t dir;
    platform::notification_center_t center;
    // Shared with the menu, so a test can seed a value before a command runs and read afterwards
    // what the command stored.
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir / "settings.conf").string()));
    std::vector<std::optional<bool>> tagging_calls;
    // The menu is given the centre's address and a callback that captures this rig, so the rig has
    // to stay where it was built for as long as the menu lives.
    MainMenuModel menu{{&center, settings, [this](bool visible) { tagging_calls.push_back(visible); }}};
    QObject observer;
    std::vector<std::string> posted;

    // Only the names passed in are observed. A test that expects silence should pass the full
    // list, since a post under another name is not recorded.
    explicit menu_rig_t(const std::vector<QString>& names) {
        for (const QString& name : names)
            center.add_observer(name, nullptr, &observer,
                                [this](const platform::notification_t& notification) {
                                    // The sender and payload are checked as the notification
                                    // arrives, so a post with either of them set fails whichever
                                    // test drains it, even one that only compares names.
                                    EXPECT_EQ(notification.sender, nullptr);
                                    EXPECT_TRUE(notification.user_info.isEmpty());
                                    posted.push_back(notification.name.toStdString());
                                });
    }
    // Returns the names posted since the last call, in order of arrival. Reading `posted` directly
    // after a trigger would miss posts still waiting in the queue.
    std::vector<std::string> posts() {
        // Posts arrive as queued calls on this thread.
        QCoreApplication::sendPostedEvents();
        // Leaves the record empty, so the next call reports new posts only. The loops that reuse
        // one rig depend on this to keep their cases apart.
        return std::exchange(posted, {});
    }
};

// The names the rig listens for in the tests below. A notification added to the menu needs an
// entry here, or neither its presence nor its unwanted presence can be noticed.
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

// The names are the contract here: the other tests find items by them, and the sync's expectations
// further down are sets of these same strings.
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
    // A name that finds nothing gives null, as the last lookup below shows, so a renamed outlet
    // fails here with its name in the message.
    for (const QString& name : items)
        EXPECT_NE(rig.menu.item(name), nullptr) << name.toStdString();
    for (const QString& name : {"externalMonitorsMenu", "playbackMenu", "userInterfaceMenu"})
        EXPECT_NE(rig.menu.menu(name), nullptr) << name.toStdString();
    EXPECT_EQ(rig.menu.item("nothingOfThatName"), nullptr);

    // The outlets that open menus hold the menus of the same names.
    EXPECT_EQ(rig.menu.item("playbackMenuItem")->submenu(), rig.menu.menu("playbackMenu"));
    EXPECT_EQ(rig.menu.item("userInterfaceMenuItem")->submenu(), rig.menu.menu("userInterfaceMenu"));
    // The tags are compared in menu order, which ties position to mode: the item at index 2 is
    // mode 2. The mode tests pick items by index and rely on that.
    std::vector<int> tags;
    for (MenuItemModel* mode : rig.menu.menu("userInterfaceMenu")->items())
        tags.push_back(mode->tag());
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2}));

    // Names are unique and every action is a command.
    std::set<QString> names;
    // `insert` reports false in `second` when the name is already in the set, so the later of two
    // items sharing a name is the one reported.
    for (MenuItemModel* item : rig.menu.all_items()) {
        EXPECT_TRUE(names.insert(item->objectName()).second) << item->objectName().toStdString();
        EXPECT_FALSE(item->title().isEmpty()) << item->objectName().toStdString();
    }
    EXPECT_EQ(rig.menu.item("quitApplication")->shortcut(), "Ctrl+Q");
}

struct command_case_t {
    QString item;
    std::string notification; // empty: none
    // True when a trigger turns the check over; false when the check must stay as it was, mixed
    // included.
    bool flips;
};

// Each command is triggered from three starting checks. A toggle has to end in the opposite state,
// another command has to leave the check alone, and both have to post the same thing whatever the
// check was.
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
    // A mixed check counts as not on, so a toggle takes it to on. Only a check that is fully on
    // goes to off.
    const std::vector<flip_t> flips = {
        {Check::off, Check::on}, {Check::mixed, Check::on}, {Check::on, Check::off}};
    menu_rig_t rig(every_notification);
    for (const auto& c : cases) {
        MenuItemModel* item = rig.menu.item(c.item);
        ASSERT_NE(item, nullptr) << c.item.toStdString();
        // An empty name turns into an empty list rather than a list holding an empty string, so
        // the tracking sync item must post nothing observed here.
        const std::vector<std::string> expected =
            c.notification.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notification};
        for (const flip_t& flip : flips) {
            // The starting check is set afresh for each round, because the round before may have
            // flipped it.
            item->set_check(flip.before);
            item->trigger();
            EXPECT_EQ(item->check(), c.flips ? flip.after : flip.before) << c.item.toStdString();
            // The whole list is compared: one trigger gives exactly one post, and a second
            // observed notification would fail as surely as a missing one.
            EXPECT_EQ(rig.posts(), expected) << c.item.toStdString();
        }
    }
    // The tagging view's own toggle is among these cases, so it too works by notification alone.
    // The page callback is left to the choice of a user interface mode.
    EXPECT_TRUE(rig.tagging_calls.empty());
}

// Disabling has to stop both halves of a toggle. This item would otherwise turn its check on and
// post its notification.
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
    // The spies must exist before the triggers, since a spy counts only signals sent after it was
    // connected.
    QSignalSpy quits(&rig.menu, &MainMenuModel::quit_requested);
    QSignalSpy logs(&rig.menu, &MainMenuModel::show_log_files_requested);
    rig.menu.item("quitApplication")->trigger();
    rig.menu.item("quitApplication")->trigger();
    rig.menu.item("showLogFilesInFinder")->trigger();
    EXPECT_EQ(quits.count(), 2);
    EXPECT_EQ(logs.count(), 1);
    // These two commands speak through the menu's own signals, so nothing goes to the notification
    // centre.
    EXPECT_TRUE(rig.posts().empty());
}

struct mode_case_t {
    const char* name;
    // The mode in the settings before the choice; it decides whether the choice crosses between
    // mode 0 and the other modes.
    std::optional<int> stored; // none: never stored
    int chosen;
    // The exact calls expected on the tagging page; an empty list means that it is left alone.
    std::vector<std::optional<bool>> tagging;
};

// The page call depends on the mode before and the mode chosen. Choosing 0 hides the page, even
// from 0. Going from 0 to 1 or 2 shows it. Moving between 1 and 2, or choosing 1 again, makes no
// call. So 2 to 0 records one false, and 1 to 2 records nothing.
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
        // A new rig per case gives each one a settings file of its own. With a shared one, the
        // unset case would find the mode stored by the case before it.
        menu_rig_t rig(every_notification);
        if (c.stored)
            rig.settings->set_value(MainMenuModel::userInterfaceModeKey, *c.stored);
        // The old mode has to be in the settings before the trigger, because the command replaces
        // it with the new one.
        MenuModel* modes = rig.menu.menu("userInterfaceMenu");
        // Stale checks on every item: the choice leaves only its own.
        for (MenuItemModel* mode : modes->items())
            mode->set_check(Check::mixed);
        // The index serves as the mode because the items stand in tag order, 0, 1, 2.
        modes->items()[c.chosen]->trigger();
        for (MenuItemModel* mode : modes->items())
            EXPECT_EQ(mode->checked(), mode->tag() == c.chosen) << c.name;
        EXPECT_EQ(rig.settings->value(MainMenuModel::userInterfaceModeKey).toInt(), c.chosen) << c.name;
        EXPECT_EQ(rig.tagging_calls, c.tagging) << c.name;
        // The notification is posted once per choice, even when the chosen mode is the one already
        // stored, as in 0 to 0 and 1 to 1.
        EXPECT_EQ(rig.posts(), std::vector<std::string>{"toggle_user_interface_mode"}) << c.name;
    }
}

// This sync only adds a check. With mode 2 stored and item 0 already checked, both end up checked;
// clearing the others belongs to the user's choice, not to this call.
TEST(MainMenu, TheStoredModeIsCheckedAtLaunchLeavingTheOthers) {
    menu_rig_t rig(every_notification);
    // Written straight to the settings, so no menu command has run and the item for mode 2 is
    // still unchecked until the sync.
    rig.settings->set_value(MainMenuModel::userInterfaceModeKey, 2);
    MenuModel* modes = rig.menu.menu("userInterfaceMenu");
    modes->items()[0]->set_checked(true);
    rig.menu.sync_user_interface_mode();
    EXPECT_TRUE(modes->items()[0]->checked());
    EXPECT_FALSE(modes->items()[1]->checked());
    EXPECT_TRUE(modes->items()[2]->checked());
    // Showing the stored mode is not a choice of one, so observers must not be told that the mode
    // was toggled.
    EXPECT_TRUE(rig.posts().empty());
}

// The sync writes item states again and again, so a setter given the value already held has to
// stay silent.
TEST(MainMenu, StatesSignalOnlyRealChanges) {
    menu_rig_t rig(every_notification);
    MenuItemModel* item = rig.menu.item("showFPSMenuItem");
    QSignalSpy enabled(item, &MenuItemModel::enabledChanged);
    QSignalSpy checks(item, &MenuItemModel::checkStateChanged);
    QSignalSpy visible(item, &MenuItemModel::visibleChanged);
    for (int second = 0; second < 3; ++second) {
        // The first pass changes all three states from enabled, unchecked and visible. The two
        // later passes repeat the same values, which leaves one signal of each kind.
        item->set_enabled(false);
        item->set_checked(true);
        item->set_visible(false);
    }
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(checks.count(), 1);
    EXPECT_EQ(visible.count(), 1);
}

// The submenu is never empty: with no monitors it holds one disabled item that says so, both
// before the first list arrives and after an empty one.
TEST(MainMenu, ExternalMonitorsAreListedOrSaidToBeMissing) {
    menu_rig_t rig(every_notification);
    MenuModel* monitors = rig.menu.menu("externalMonitorsMenu");
    ASSERT_EQ(monitors->items().size(), 1u);
    EXPECT_EQ(monitors->items()[0]->title(), "No External Monitors found");
    EXPECT_FALSE(monitors->items()[0]->enabled());

    QSignalSpy rebuilt(monitors, &MenuModel::itemsChanged);
    // The fields are title, whether the monitor is on, and tag. Left starts checked with tag 7,
    // Right starts unchecked with tag 9.
    const QVector<MainMenuModel::external_monitor_t> two = {{"Left", true, 7}, {"Right", false, 9}};
    rig.menu.set_external_monitors(two);
    // An equal list must be recognised and dropped, which the single `itemsChanged` below proves.
    rig.menu.set_external_monitors(two);
    EXPECT_EQ(rebuilt.count(), 1) << "rebuilt once, then left alone";
    ASSERT_EQ(monitors->items().size(), 2u);
    EXPECT_EQ(monitors->items()[0]->title(), "Left");
    EXPECT_TRUE(monitors->items()[0]->checked());
    EXPECT_EQ(monitors->items()[1]->tag(), 9);
    EXPECT_FALSE(monitors->items()[1]->checked());

    // The signal carries the monitor's tag first and its new check second, so a receiver need not
    // look the item up.
    QSignalSpy toggled(&rig.menu, &MainMenuModel::external_monitor_toggled);
    // Right is triggered before Left, so the first signal is 9 with true and the second is for
    // Left with false. The order shows that the arguments follow the item and not its position.
    monitors->items()[1]->trigger();
    monitors->items()[0]->trigger();
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled[0][0].toLongLong(), 9);
    EXPECT_TRUE(toggled[0][1].toBool()) << "flipped first, then signalled";
    EXPECT_TRUE(monitors->items()[1]->checked());
    EXPECT_FALSE(toggled[1][1].toBool());
    EXPECT_FALSE(monitors->items()[0]->checked());
    // Monitor items report through their signal only; no notification is posted for them.
    EXPECT_TRUE(rig.posts().empty());

    rig.menu.set_external_monitors({});
    ASSERT_EQ(monitors->items().size(), 1u);
    EXPECT_FALSE(monitors->items()[0]->enabled());
}

// Two screens' worth of external monitors; a screen that obeys takes the state it is switched to.
class fake_screens_t final : public ExternalMonitorScreens {
public:
    QVector<ExternalMonitorInfo> screens;
    // The requests in order of arrival, as the wanted state and the tag.
    std::vector<std::pair<bool, qint64>> switched;
    // Clear it to play a screen that ignores the request: the call is still recorded, but the list
    // goes on reporting the old state.
    bool obeys = true;
    QVector<ExternalMonitorInfo> getMonitorInfos() const override { return screens; }
    void setScreenEnabled(bool enabled, qint64 tag) override {
        // Recorded before `obeys` is looked at, so a refused request can be told apart from one
        // that was never made. A tag that matches no screen is recorded too and changes nothing.
        switched.emplace_back(enabled, tag);
        if (obeys)
            for (ExternalMonitorInfo& screen : screens)
                if (screen.tag == tag)
                    screen.enabled = enabled;
    }
};

// The real menu synced from a real application state that has entered one site; the session's
// model is a fake whose menu state the test scripts.
class MainMenuSyncTest : public korvane::test::DataStoreFixture {
protected:
    // The last argument is an empty callback: these tests give the menu no tagging page to call.
    MainMenuModel main_menu{{&center, settings, {}}};
    // Shared with the sync, so a test can change the list of screens after the sync was built and
    // have the next sync read it.
    std::shared_ptr<fake_screens_t> screens = std::make_shared<fake_screens_t>();
    // Declared after the menu and the screens because it is built from both.
    MainMenuSync sync{{&main_menu, screens}};
    // Owned by the fixture, while the state gets only the raw pointer. The state has to let go of
    // it before this is reset.
    std::unique_ptr<korvane::test::fake_player_t> player;

    void SetUp() override {
        enter_one_site("http://127.0.0.1:1");
        // Attaching needs a state that exists already, and it has to be repeated whenever `store`
        // is replaced, as `restart` does.
        sync.attach(store.get());
    }
    // A new state, attached, with no list of sites yet.
    void restart() {
        // The old state goes first, then the records it left behind, and only then does the new
        // state start. Clearing them after the start would throw away what the new state had just
        // asked for.
        store.reset();
        sites->lookups.clear();
        sites->subscriptions.clear();
        out.str("");
        start_with("CODE1");
        sync.attach(store.get());
    }
    // Entering a site adds a subscription, and the answer goes to the last one in the list. A
    // failed assertion here ends this helper but not the calling test.
    void enter(const QVariantMap& site) {
        store->enter_site(site);
        answer(sites->subscriptions.size() - 1, "http://127.0.0.1:1");
        ASSERT_FALSE(store->selected_site().isEmpty());
    }
    // Call `close_session` before opening another session: assigning the new player destroys the
    // old one, to which the state would still point.
    korvane::test::fake_player_t& open_session() {
        korvane::schemas::local_recording_t manifest;
        manifest.id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000000a");
        store->set_recording(Recording::recordingWithSchema(manifest));
        player = std::make_unique<korvane::test::fake_player_t>();
        store->set_player(player.get());
        return *player;
    }
    void close_session() {
        // The state is detached before the player is destroyed. This also works with no session
        // open, which the table of cases below relies on when it calls it first.
        store->set_player(nullptr);
        store->set_recording(Recording());
        player.reset();
    }
    MenuItemModel& item(const char* name) {
        MenuItemModel* found = main_menu.item(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    MenuModel& monitors() { return *main_menu.menu("externalMonitorsMenu"); }
};

using names_t = std::set<QString>;
// Joins the groups; a name found in several of them is kept once.
names_t all_of(std::initializer_list<names_t> groups) {
    names_t all;
    for (const names_t& group : groups)
        all.insert(group.begin(), group.end());
    return all;
}
// Works on its own copy, so the shared constants stay whole. A name that is not in the set is
// passed over.
names_t without(names_t names, const names_t& gone) {
    for (const QString& name : gone)
        names.erase(name);
    return names;
}

// What a valid view enables, by the session data the items need.
const names_t view_items = {"developerMenuItem",
                            "showFPSMenuItem",
                            "playbackMenuItem",
                            "togglePlay",
                            "stepForward",
                            "stepBackward",
                            "jumpForward",
                            "jumpBackward",
                            "toggleSlowmotionMenuItem",
                            "userInterfaceMenuItem",
                            "userInterfaceMode0",
                            "userInterfaceMode1",
                            "userInterfaceMode2"};
// Enabled with a valid view in mode 0, disabled in a side-bar mode and hidden for a read-only
// user. Their checks follow the session even while its view is not valid.
const names_t page_items = {"showTaggingViewMenuItem", "showPlaylistsViewMenuItem"};
const names_t calibrated_items = {
    "createResumeJoystickTrackMenuItem", "showWorldCalibrationMenuItem", "showRawVideoMenuItem",
    "enableCrossfadeMenuItem",           "enableClippingMenuItem",       "showPTZMenuItem"};
// These need player tracking and field calibration together: losing either one disables them, but
// only missing tracking clears their checks.
const names_t tracking_items = {"playerTrackingMenuItem", "playerTrackingToggleMarkersMenuItem",
                                "playerTrackingToggleLabelsMenuItem",
                                "playerTrackingToggleMotionTrailsMenuItem"};
// Needs colour correction data and field calibration as well.
const names_t colour_item = {"enableColorCorrectionMenuItem"};
const names_t follow_item = {"playerTrackingSyncMenuItem"};
// These do not wait for a valid view: the first two go by the selected site, the last by whether a
// session is open.
const names_t site_items = {"webDashboardMenuItem", "changeSiteMenuItem", "closeSessionMenuItem"};
// The items whose enabled state the sync decides. An item left out of this set must come through a
// sync as it was, so a newly synced item has to be added here.
const names_t synced_enabled =
    all_of({view_items, page_items, calibrated_items, tracking_items, colour_item, follow_item, site_items});
// The checks the sync owns, and those of the options among them.
const names_t option_checks = {"showWorldCalibrationMenuItem",
                               "showRawVideoMenuItem",
                               "enableColorCorrectionMenuItem",
                               "enableCrossfadeMenuItem",
                               "enableClippingMenuItem",
                               "playerTrackingToggleMarkersMenuItem",
                               "playerTrackingToggleLabelsMenuItem",
                               "playerTrackingToggleMotionTrailsMenuItem",
                               "showFPSMenuItem",
                               "showPTZMenuItem"};
const names_t synced_checks = all_of({option_checks, page_items, {"toggleSlowmotionMenuItem"}});
// The items whose visibility the sync decides; the expected visibility of others is whatever they
// had before.
const names_t synced_hidden = {"changeSiteMenuItem", "developerMenuItem", "showTaggingViewMenuItem",
                               "showPlaylistsViewMenuItem"};

using flag_t = std::atomic<bool> CameraViewOptions::*;
// Every switch the menu shows; `noClip` on means clipping is off.
const std::vector<flag_t> menu_options = {&CameraViewOptions::showWorldRegistration,
                                          &CameraViewOptions::showRawVideo,
                                          &CameraViewOptions::enableColorCorrection,
                                          &CameraViewOptions::enableCrossfade,
                                          &CameraViewOptions::noClip,
                                          &CameraViewOptions::showAllPlayerMarkers,
                                          &CameraViewOptions::showAllPlayerLabels,
                                          &CameraViewOptions::showMotionTrails,
                                          &CameraViewOptions::showFPS,
                                          &CameraViewOptions::showPTZ};

// A valid view with these data, slow motion and both session pages shown.
PlayerModel::menu_state_t valid(bool calibrated, bool tracking, bool colour, bool following) {
    // The options pointer is not filled in here. A test that wants options has to set it after
    // assigning this value, because a later assignment would overwrite it.
    return {.has_valid_view = true,
            .is_slow_motion = true,
            .is_tagging_view_visible = true,
            .is_playlists_view_visible = true,
            .has_field_calibration = calibrated,
            .has_player_tracking = tracking,
            .has_color_correction = colour,
            .has_track_for_follow = following};
}

// Each row sets up a session, user and mode, and names the items that should come out enabled,
// checked and hidden. The sync runs twice per row, from everything off and from everything on, so
// an item it forgets to write fails in one of the two.
TEST_F(MainMenuSyncTest, EachItemFollowsTheSessionItsDataOptionsTheUserAndTheMode) {
    struct case_t {
        const char* name;
        bool session;
        PlayerModel::menu_state_t facts;
        // The view's options, all on but `noClip` (clipping checked) when set; none without.
        std::optional<bool> options_on;
        // Takes effect only when `options_on` is set, and is applied after it.
        bool no_clip;
        bool readonly;
        int mode;
        // Holds only what the session brings; the items that depend on the site or on an open
        // session are added in the loop.
        names_t enabled;
        names_t checked;
        // Extra to the change site item, which is hidden in every row because there is just one
        // site.
        names_t hidden;
    };
    const names_t& every_check = synced_checks;
    const names_t everything =
        all_of({view_items, page_items, calibrated_items, tracking_items, colour_item, follow_item});
    // All the data is there and only the valid view is missing, which shows that validity alone
    // keeps the items disabled. Just the two page checks survive it.
    PlayerModel::menu_state_t loading = valid(true, true, true, true);
    loading.has_valid_view = false;
    // Enabled and checked are separate answers. Without field calibration the dependent items are
    // disabled but keep their checks, while missing tracking or colour data clears the checks too.
    // Clipping is inverted: with the options all off, `noClip` is false and clipping shows
    // checked. With no options at all, even clipping is unchecked.
    const std::vector<case_t> cases = {
        {"no session", false, {}, {}, false, false, 0, {}, {}, {}},
        {"view not valid yet", true, loading, true, false, false, 0, {}, page_items, {}},
        {"every datum, every option",
         true,
         valid(true, true, true, true),
         true,
         false,
         false,
         0,
         everything,
         every_check,
         {}},
        {"no clipping",
         true,
         valid(true, true, true, true),
         true,
         true,
         false,
         0,
         everything,
         without(every_check, {"enableClippingMenuItem"}),
         {}},
        {"options all off",
         true,
         valid(true, true, true, true),
         false,
         false,
         false,
         0,
         everything,
         all_of({page_items, {"toggleSlowmotionMenuItem", "enableClippingMenuItem"}}),
         {}},
        {"valid view without a player view",
         true,
         valid(true, true, true, true),
         std::nullopt,
         false,
         false,
         0,
         everything,
         all_of({page_items, {"toggleSlowmotionMenuItem"}}),
         {}},
        {"no player tracking",
         true,
         valid(true, false, true, true),
         true,
         false,
         false,
         0,
         without(everything, tracking_items),
         without(every_check, tracking_items),
         {}},
        {"no field calibration",
         true,
         valid(false, true, true, true),
         true,
         false,
         false,
         0,
         all_of({view_items, page_items}),
         every_check,
         {}},
        {"no colour correction",
         true,
         valid(true, true, false, true),
         true,
         false,
         false,
         0,
         without(everything, colour_item),
         without(every_check, colour_item),
         {}},
        {"no track followed",
         true,
         valid(true, true, true, false),
         true,
         false,
         false,
         0,
         without(everything, follow_item),
         every_check,
         {}},
        {"read-only user", true, valid(true, true, true, true), true, false, true, 0,
         without(everything, {"createResumeJoystickTrackMenuItem"}), every_check,
         all_of({page_items, {"developerMenuItem"}})},
        {"side-bar mode",
         true,
         valid(true, true, true, true),
         true,
         false,
         false,
         1,
         without(everything, page_items),
         every_check,
         {}},
    };
    for (const auto& test : cases) {
        // The state lives on from row to row, so the session, user and mode are set again each
        // time. Closing first also leaves the first row without a session.
        close_session();
        store->setup_user("7d1c2a3e-0000-4000-8000-000000000001", test.readonly);
        settings->set_value(DataStore::userInterfaceModeKey, test.mode);
        if (test.session) {
            auto& session = open_session();
            // Assigned as a whole before `options` is set below; the other way round, the
            // assignment would wipe the pointer.
            session.state = test.facts;
            if (test.options_on) {
                // This writes `noClip` along with the rest, so its own value has to be set after
                // the loop.
                for (flag_t flag : menu_options)
                    (session.options.*flag) = *test.options_on;
                session.options.noClip = test.no_clip;
                // Points into the fake player itself, so it stays good until the session is
                // closed.
                session.state.options = &session.options;
            }
        }
        // The site is selected in every row, so its two items are enabled even without a session.
        // Closing a session needs one to be open.
        const names_t enabled = all_of({test.enabled,
                                        {"webDashboardMenuItem", "changeSiteMenuItem"},
                                        test.session ? names_t{"closeSessionMenuItem"} : names_t{}});
        // The state's one site is entered: there is no other to change to.
        const names_t hidden = all_of({test.hidden, {"changeSiteMenuItem"}});
        // From either extreme: nothing the sync owns keeps a state of before, and nothing it does
        // not own changes.
        for (bool primed : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (primed ? ", from all on" : ", from all off"));
            // Items the sync does not own are set as well; their survival is half of what is
            // tested.
            for (MenuItemModel* each : main_menu.all_items()) {
                each->set_enabled(primed);
                each->set_checked(primed);
                each->set_visible(primed);
            }
            sync.sync_main_menu();
            for (MenuItemModel* each : main_menu.all_items()) {
                const QString name = each->objectName();
                // The monitor items are rebuilt by the sync and follow the list of screens, not
                // the primed state. They have a test of their own.
                if (each->parent() == &monitors())
                    continue;
                // An owned item is judged by the row, another by its primed state. The quit item,
                // for example, is in none of the sets, so it must stay disabled in the first round
                // and enabled in the second.
                const bool expect_enabled = synced_enabled.count(name) ? enabled.count(name) > 0 : primed;
                const bool expect_checked = synced_checks.count(name) ? test.checked.count(name) > 0 : primed;
                const bool expect_visible = synced_hidden.count(name) ? hidden.count(name) == 0 : primed;
                EXPECT_EQ(each->enabled(), expect_enabled) << name.toStdString() << " enabled";
                EXPECT_EQ(each->checked(), expect_checked) << name.toStdString() << " checked";
                EXPECT_EQ(each->visible(), expect_visible) << name.toStdString() << " visible";
            }
        }
    }
}

// A sync that finds nothing new must not touch the items in a way their observers can see.
TEST_F(MainMenuSyncTest, ASyncOfAnUnchangedStateSignalsNothing) {
    auto& session = open_session();
    session.state = valid(true, true, true, true);
    session.state.options = &session.options;
    // Brings the menu into line first, so the spies made below see only what repeated syncs do.
    sync.sync_main_menu();
    QSignalSpy rebuilt(&monitors(), &MenuModel::itemsChanged);
    // Held by pointer because a spy is a QObject and cannot be copied or moved into a vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (MenuItemModel* each : main_menu.all_items())
        for (auto signal : {&MenuItemModel::enabledChanged, &MenuItemModel::checkStateChanged,
                            &MenuItemModel::visibleChanged, &MenuItemModel::tagChanged})
            spies.push_back(std::make_unique<QSignalSpy>(each, signal));
    sync.sync_main_menu();
    sync.sync_main_menu();
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(rebuilt.count(), 0);

    // Written straight into the options, which tells the menu nothing; the item changes when the
    // next sync reads it.
    session.options.showFPS = true;
    QSignalSpy fps(&item("showFPSMenuItem"), &MenuItemModel::checkStateChanged);
    sync.sync_main_menu();
    EXPECT_EQ(fps.count(), 1) << "a key's change shows at the next sync";
}

// Visibility goes by the number of sites in the list, enabling by whether one is selected, and the
// steps show the two moving separately: one site entered is hidden but enabled, two with none
// entered are visible but disabled.
TEST_F(MainMenuSyncTest, ChangeSiteShowsForSeveralSitesAndIsEnabledWhileOneIsSelected) {
    struct step_t {
        const char* name;
        std::function<void()> act;
        bool visible;
        bool enabled;
    };
    // The steps run in order on one fixture, each starting from where the last one ended, so they
    // cannot be reordered or run alone.
    const std::vector<step_t> steps = {
        {"one site entered", [] {}, false, true},
        {"no list yet", [this] { restart(); }, false, false},
        {"two sites, none entered", [this] { deliver(site_list(2)); }, true, false},
        {"two sites, one entered", [this] { enter(site(1)); }, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        sync.sync_main_menu();
        EXPECT_EQ(item("changeSiteMenuItem").visible(), step.visible);
        EXPECT_EQ(item("changeSiteMenuItem").enabled(), step.enabled);
    }
}

TEST_F(MainMenuSyncTest, TheMonitorsSubmenuListsTheScreensAndItsItemsSwitchThem) {
    // Tags are 64-bit hashes: none may be cut short on the way.
    const qint64 left = INT64_C(0x7a3c5e9f12345678);
    // Cut to 32 bits, the left tag would become 0x12345678, and this one would become 0x6f543211
    // and lose its sign. Two different values with high bits set, one of them negative, expose
    // either mistake.
    const qint64 right = -INT64_C(0x1234567890abcdef);

    // A sync may be given no screens object at all. It works on the same menu as the fixture's own
    // sync, and both have to produce the same placeholder.
    MainMenuSync without_screens{{&main_menu, nullptr}};
    without_screens.attach(store.get());
    for (MainMenuSync* each : {&without_screens, &sync}) {
        each->sync_main_menu();
        ASSERT_EQ(monitors().items().size(), 1u);
        EXPECT_EQ(monitors().items()[0]->title(), "No External Monitors found");
        EXPECT_FALSE(monitors().items()[0]->enabled());
        // The placeholder carries no action name, besides being disabled.
        EXPECT_TRUE(monitors().items()[0]->action().isEmpty());
    }

    // The fields are name, tag and whether the screen is on. The second has an empty name: it
    // still gets an item, with an empty title, and is not taken for a missing monitor.
    screens->screens = {{"HDMI-1", left, false}, {"", right, true}};
    sync.sync_main_menu();
    // Connected after the list was built, so the count covers later rebuilds only.
    QSignalSpy rebuilt(&monitors(), &MenuModel::itemsChanged);
    sync.sync_main_menu();
    EXPECT_EQ(rebuilt.count(), 0) << "an unchanged list leaves an open submenu alone";
    ASSERT_EQ(monitors().items().size(), 2u);
    // These pointers are used only while the submenu is not rebuilt. After the rebuild further
    // down, the items are fetched from the menu again.
    MenuItemModel* first = monitors().items()[0];
    MenuItemModel* second = monitors().items()[1];
    EXPECT_EQ(first->title(), "HDMI-1");
    EXPECT_EQ(first->tag(), left);
    EXPECT_FALSE(first->checked());
    EXPECT_TRUE(first->enabled());
    EXPECT_EQ(second->title(), "");
    EXPECT_EQ(second->tag(), right);
    EXPECT_TRUE(second->checked());

    // One trigger goes through the whole chain: the item checks itself, the sync asks the screens
    // to switch on the left tag, and the fake updates its list. The item and the screen then
    // agree, so the next sync has nothing to rebuild.
    first->trigger();
    EXPECT_TRUE(first->checked());
    EXPECT_EQ(screens->switched, (std::vector<std::pair<bool, qint64>>{{true, left}}));
    sync.sync_main_menu();
    EXPECT_EQ(rebuilt.count(), 0) << "the screen took the state the item shows";

    // Now the item unchecks itself while the screen stays on. The next sync compares the screens
    // with what the items show, not with the list it last read, which has not changed, and so it
    // rebuilds.
    screens->obeys = false;
    second->trigger();
    EXPECT_FALSE(second->checked());
    EXPECT_EQ(screens->switched.back(), std::make_pair(false, right));
    sync.sync_main_menu();
    EXPECT_EQ(rebuilt.count(), 1);
    ASSERT_EQ(monitors().items().size(), 2u);
    EXPECT_TRUE(monitors().items()[1]->checked()) << "a screen that stayed on shows on again";

    // Taking away the first screen leaves the second, recognised by its tag; taking away that one
    // too brings the placeholder back.
    screens->screens.removeFirst();
    sync.sync_main_menu();
    ASSERT_EQ(monitors().items().size(), 1u);
    EXPECT_EQ(monitors().items()[0]->tag(), right);
    screens->screens.clear();
    sync.sync_main_menu();
    ASSERT_EQ(monitors().items().size(), 1u);
    EXPECT_FALSE(monitors().items()[0]->enabled());
}

// Numbers are played, with negative ones and NaN brought to 0. Text and flags are ignored although
// a QVariant could convert them: "12" must not play from 12, nor true from 1.
TEST_F(MainMenuSyncTest, ATagPlaysFromItsSecondsClampedAndAnythingElseIsIgnored) {
    struct case_t {
        const char* name;
        QVariantMap user_info;
        // The start the player should be given; none means that the player is not called.
        std::optional<float> played;
    };
    const std::vector<case_t> cases = {
        {"seconds", {{"seconds", 12.5}}, 12.5f},       {"whole seconds", {{"seconds", 7}}, 7.0f},
        {"negative", {{"seconds", -3}}, 0.0f},         {"no number", {{"seconds", qQNaN()}}, 0.0f},
        {"text", {{"seconds", "abc"}}, std::nullopt},  {"numeric text", {{"seconds", "12"}}, std::nullopt},
        {"a flag", {{"seconds", true}}, std::nullopt}, {"no seconds", {{"time", 4}}, std::nullopt},
    };
    auto& session = open_session();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // One session serves all the rows, so the calls of the row before are dropped first.
        session.played_from.clear();
        sync.play_tag(test.user_info);
        if (test.played)
            EXPECT_EQ(session.played_from, std::vector<float>{*test.played});
        else
            EXPECT_TRUE(session.played_from.empty());
    }
    // With no player to ask, the request is dropped and leaves a line in the log, even though the
    // seconds are valid.
    close_session();
    sync.play_tag({{"seconds", 4}});
    EXPECT_TRUE(lines().contains("ignoring a tag to play while no session is open"));
}

// The browser is asked only for an http or https address with a host. Whatever the outcome, a
// visit with a site selected leaves exactly one line in the log.
TEST_F(MainMenuSyncTest, TheWebDashboardOpensTheSitesWebAddressOnly) {
    struct case_t {
        const char* name;
        // An invalid QVariant stands for a site record without the key, not for a key with an
        // empty value.
        QVariant address;
        bool handler_succeeds;
        // Whether the browser is asked at all. The failure line is the same for a refused address
        // and a failed handler, so only this tells the two apart.
        bool asked;
        const char* line;
    };
    const char* opened_line = "default browser was successfully opened";
    const char* failed_line = "could not open the site's remote address in the default browser";
    const std::vector<case_t> cases = {
        {"http", "http://127.0.0.1:8443/dashboard", true, true, opened_line},
        {"https", "https://127.0.0.1/", true, true, opened_line},
        {"the handler fails", "https://127.0.0.1/", false, true, failed_line},
        {"another scheme", "ftp://127.0.0.1/", true, false, failed_line},
        {"a local file", "file:///etc/passwd", true, false, failed_line},
        {"no host", "http:relative", true, false, failed_line},
        {"no address", QVariant(), true, false, failed_line},
        {"a number", 8080, true, false, failed_line},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row needs a new state, because the address belongs to the site that is entered.
        restart();
        QVariantMap entered = site(0);
        // The address the helper may have put there is removed first, so that the row without one
        // really has none.
        entered.remove("remote_address");
        if (test.address.isValid())
            entered.insert("remote_address", test.address);
        deliver({entered});
        enter(entered);
        // Cleared after the site is entered, since starting and entering can write lines of their
        // own and the log is compared in full below.
        opened.clear();
        out.str("");
        open_succeeds = test.handler_succeeds;
        sync.visit_web_dashboard();
        if (test.asked)
            EXPECT_EQ(opened, std::vector<QUrl>{QUrl(test.address.toString())});
        else
            EXPECT_TRUE(opened.empty());
        EXPECT_EQ(lines(), QStringList{test.line});
    }
    // With no site selected the visit does nothing and logs nothing, unlike a selected site
    // without an address, which logs the failure.
    restart();
    sync.visit_web_dashboard();
    EXPECT_TRUE(opened.empty()) << "no site selected";
    EXPECT_TRUE(lines().isEmpty());
}

} // namespace
