// The session player screen's models over a real session player with a fake player view and
// scripted clocks, opened through the application state on the manual clock: the layout by the
// stored mode, the main menu's commands, the bottom bar's table and labels, and the scrub
// slider's mapping and seeks.

#include "app/Views/Player/BottomViewModel.hpp"
#include "app/Views/Player/Controls/SliderViewModel.hpp"
#include "app/Views/Player/SessionPlayerContainerModel.hpp"

#include "app/Classes/Player.hpp"
#include "app/Classes/data_store_fixture.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "src/Classes/session_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using korvane::test::DataStoreFixture;
using korvane::test::player_clocks_t;
using korvane::test::player_views_t;
namespace names = NotificationNames;
namespace schemas = korvane::schemas;
using Layout = SessionPlayerContainerModel::layout_t;

// A stored mode as the settings hold it: none for an absent key.
void store_mode(platform::settings_store_t& settings, std::optional<int> mode) {
    // An absent key and a stored 0 are different inputs that must lead to the same layout, so no
    // mode removes the key instead of writing a default.
    if (mode)
        settings.set_value(DataStore::userInterfaceModeKey, *mode);
    else
        settings.remove(DataStore::userInterfaceModeKey);
}

// open() puts a real player into the application state, with fake views and scripted clocks
// beneath it. The models under test are then attached with set_data_store(), and commands reach
// them through post(). view(), session() and player may be used once open() has succeeded and as
// long as the recording stays open.
class SessionScreen : public DataStoreFixture {
protected:
    player_views_t views;
    player_clocks_t clocks;
    // Not owned here: the factory in open() hands the new player to its caller and keeps this
    // pointer for the tests. It must not be used after the recording is closed.
    Player* player = nullptr;

    // With 100 seconds a position in seconds is also a percentage, which keeps the slider's
    // numbers easy to follow.
    static schemas::local_recording_t hundred_seconds() {
        auto manifest = korvane::test::fixture_manifest();
        manifest.duration_seconds = 100;
        return manifest;
    }
    // The recording opened through the state, its video available to its end.
    void open(const schemas::local_recording_t& manifest = hundred_seconds()) {
        clocks.available = manifest.duration_seconds;
        // Must be set before the fetch completes, since that is when the state asks for a player.
        // The inner factory ignores its start argument, and the session is built with no start
        // value and an empty subscription factory.
        player_factory = [this](DataStore& store, const Recording& recording, float start) -> PlayerModel* {
            Player::config_t config;
            config.make_session_player = [this](QRectF frame, const Recording& recording, float) {
                return std::make_unique<SessionPlayer>(views.config(nullptr, clocks.factory()), frame,
                                                       recording.schema(), std::nullopt,
                                                       SessionPlayer::subscription_factory_t());
            };
            // The assignment inside the return keeps a pointer for the fixture while passing the
            // new player on.
            return player = new Player(store, recording, start, std::move(config));
        };
        enter_one_site("http://127.0.0.1:1");
        store->load_recording_from_dashboard(
            {{"recordingId", QString::fromStdString(std::string(manifest.id))}, {"seconds", 0}});
        // Exactly one fetch is expected, so a test that calls open() more than once has to clear
        // the list in between.
        ASSERT_EQ(fetches.size(), 1u);
        fetches[0]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
        // The completion leaves its work on the manual queue; the player exists only after this
        // has run. Selecting a view comes last, as it needs the player and at least one entry in
        // its list of views.
        queue.run_due();
        ASSERT_TRUE(player);
        player->set_view(player->get_views().at(0));
    }
    korvane::test::fake_player_view_t& view() { return views.last(); }
    SessionPlayer& session() { return *player->session_player(); }
    // Posts and delivers in one step, so that a test can check the effect on its next line.
    void post(const QString& name) {
        center.post(name);
        deliver_posts();
    }
};

TEST(SessionPlayerLayout, FollowsTheStoredModeWithAnyOtherValueAsModeZero) {
    struct case_t {
        int mode;
        bool tagging;
        Layout expected;
    };
    // The two orders are named after the side the side bar stands on. Modes 0 and 1 have it on the
    // right, mode 2 on the left.
    const QStringList right = {"center", "sidebar"}, left = {"sidebar", "center"};
    // After the mode and the order come the side bar's width, whether it shows the player's
    // controls, and whether the bottom bar is hidden. The rows for 3 and -1 expect mode 0 in the
    // result itself, and -1 with tagging gets 380, so a fallback keeps the rule for the tagging
    // page. In mode 1 tagging changes nothing.
    const case_t cases[] = {
        {0, false, {0, right, 0, false, false, "drawing", "panel"}},
        {0, true, {0, right, 380, false, false, "drawing", "panel"}},
        {1, false, {1, right, 470, false, true, "", "drawing"}},
        {1, true, {1, right, 470, false, true, "", "drawing"}},
        {2, false, {2, left, 470, true, true, "drawing", ""}},
        {3, false, {0, right, 0, false, false, "drawing", "panel"}},
        {-1, true, {0, right, 380, false, false, "drawing", "panel"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionPlayerContainerModel::layout_for(c.mode, c.tagging), c.expected)
            << c.mode << " " << c.tagging;
}

TEST_F(SessionScreen, TheOrderChangesOnTheMenusNotificationWhileWidthsFollowTheStoredMode) {
    for (const std::optional<int> mode :
         {std::optional<int>(0), std::optional<int>(1), std::optional<int>(2), std::optional<int>(3),
          std::optional<int>(-1), std::optional<int>()}) {
        SCOPED_TRACE(mode ? std::to_string(*mode) : "absent");
        // Each round goes through open() from the start, which expects a single fetch and a player
        // made in this round. Left-over entries or an old pointer would upset those checks.
        player = nullptr;
        fetches.clear();
        sites->lookups.clear();
        sites->subscriptions.clear();
        store_mode(*settings, mode);
        open();
        // A new model for each round, so that no order from the round before is carried over. It
        // stays empty until it is given the state.
        SessionPlayerContainerModel model;
        EXPECT_TRUE(model.hstack_order().isEmpty()) << "nothing before the content appears";
        model.set_data_store(store.get());
        // An empty optional equals neither 1 nor 2, so it is not dereferenced. Thus 2 stays 2,
        // while 3, -1 and an absent key become 0.
        const int effective = mode == 1 || mode == 2 ? *mode : 0;
        const Layout expected = SessionPlayerContainerModel::layout_for(effective, false);
        EXPECT_EQ(model.hstack_order(), expected.hstack_order);
        EXPECT_EQ(model.side_bar_width(), expected.side_bar_width);
        EXPECT_EQ(model.bottom_bar_hidden(), effective != 0);
        EXPECT_EQ(model.shows_player_controls(), effective == 2);

        // The menu stores mode 2: the widths follow at once, the order on the notification.
        store_mode(*settings, 2);
        // The width is read from the stored mode each time, but the order is held until the
        // notification. So for a moment the two belong to different modes, which the unchanged
        // order two lines down confirms.
        EXPECT_EQ(model.side_bar_width(), 470);
        EXPECT_TRUE(model.shows_player_controls());
        EXPECT_EQ(model.hstack_order(), expected.hstack_order);
        post(names::toggleUserInterfaceMode);
        EXPECT_EQ(model.hstack_order(), QStringList({"sidebar", "center"}));
        // The notification makes the model take over the stored mode; it doesn't flip anything by
        // itself, so a second one with the same mode changes nothing.
        post(names::toggleUserInterfaceMode);
        EXPECT_EQ(model.hstack_order(), QStringList({"sidebar", "center"})) << "the same mode again";
        store_mode(*settings, 1);
        post(names::toggleUserInterfaceMode);
        EXPECT_EQ(model.hstack_order(), QStringList({"center", "sidebar"}));
        // Modes 1 and 2 share the width 470, so the switch back is proved by the order and the
        // controls and not by this value.
        EXPECT_EQ(model.side_bar_width(), 470);
        EXPECT_FALSE(model.shows_player_controls());
    }
}

TEST_F(SessionScreen, TheTaggingPageWidensTheSideBarInModeZeroOnly) {
    open();
    SessionPlayerContainerModel model;
    model.set_data_store(store.get());
    EXPECT_EQ(model.side_bar_width(), 0);
    post(names::toggleTaggingView);
    EXPECT_EQ(model.side_bar_width(), 380);
    // The page's state is stored as well as held by the player, so both are checked.
    EXPECT_TRUE(settings->value(Player::taggingViewVisibleKey).toBool());
    post(names::togglePlaylistsView);
    EXPECT_TRUE(player->is_playlists_view_visible());
    EXPECT_TRUE(model.side_bar_pages());
    // Both pages are open when the loop starts. If either notification still toggled in these
    // modes, its flag would turn false at once, so staying true shows that it was ignored.
    for (int mode : {1, 2}) {
        store_mode(*settings, mode);
        post(names::toggleTaggingView);
        post(names::togglePlaylistsView);
        EXPECT_TRUE(player->is_tagging_view_visible()) << mode;
        EXPECT_TRUE(player->is_playlists_view_visible()) << mode;
        EXPECT_TRUE(settings->value(Player::taggingViewVisibleKey).toBool()) << mode;
    }
}

TEST_F(SessionScreen, TheMenusCommandsActOnTheOpenPlayerAsItsViewAllows) {
    using probe_t = std::function<std::string()>;
    // Makes a probe for one display flag. The view is looked up when the probe is called, not when
    // it is made, so the table can be built before open() has created a view.
    auto option = [this](std::atomic<bool> CameraViewOptions::*flag) -> probe_t {
        return [this, flag] { return std::to_string((view().options().*flag).load()); };
    };
    // Position and play state go into one string, so a step or jump counts as a change if it
    // affects either.
    auto position = [this] {
        return std::to_string(session().position()) + (session().is_playing() ? " playing" : " paused");
    };
    // Each row pairs a command with a probe whose text must differ after the command has acted.
    // needs_valid_view marks the commands that are ignored while the view isn't valid; the dialog
    // and the two side bar pages work without it.
    struct case_t {
        const QString& name;
        bool needs_valid_view;
        probe_t probe;
    };
    // "close_session" and "toggle_user_interface_mode" have tests of their own.
    const case_t cases[] = {
        {names::toggleWorldCalibration, true, option(&CameraViewOptions::showWorldRegistration)},
        {names::toggleRawVideo, true, option(&CameraViewOptions::showRawVideo)},
        {names::toggleColorCorrection, true, option(&CameraViewOptions::enableColorCorrection)},
        {names::toggleNoClip, true, option(&CameraViewOptions::noClip)},
        {names::toggleCrossfade, true, option(&CameraViewOptions::enableCrossfade)},
        {names::toggleFPS, true, option(&CameraViewOptions::showFPS)},
        {names::togglePTZ, true, option(&CameraViewOptions::showPTZ)},
        {names::toggleAllPlayerMarkers, true, option(&CameraViewOptions::showAllPlayerMarkers)},
        {names::toggleAllPlayerLabels, true, option(&CameraViewOptions::showAllPlayerLabels)},
        {names::toggleMotionTrails, true, option(&CameraViewOptions::showMotionTrails)},
        {names::createResumeJoystickTrack, false,
         [this] { return std::to_string(player->is_joystick_track_dialog_shown()); }},
        {names::toggleTaggingView, false,
         [this] { return std::to_string(player->is_tagging_view_visible()); }},
        {names::togglePlaylistsView, false,
         [this] { return std::to_string(player->is_playlists_view_visible()); }},
        {names::togglePlay, true, [this] { return std::to_string(session().is_playing()); }},
        {names::toggleSlowmotion, true,
         [this] { return std::to_string(session().get_rate()) + std::to_string(player->is_slow_motion()); }},
        {names::stepForward, true, position},
        {names::stepBackward, true, position},
        {names::jumpForward, true, position},
        {names::jumpBackward, true, position},
    };
    open();
    SessionPlayerContainerModel model;
    model.set_data_store(store.get());
    // Starting at 20 s and playing leaves room to move in both directions and gives the play
    // command something to change.
    session().seekTo(20, false);
    session().play();
    // The round without a valid view comes first. The commands that don't need one act in both
    // rounds, so they are tested from either state.
    for (const bool valid : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name.toStdString() + (valid ? " valid" : " not valid"));
            view().has_view = valid;
            // The joystick track command opens its dialog and doesn't toggle it. Without closing
            // it here, the second round would find it open already and see no change.
            player->try_close_active_dialog();
            const std::string before = c.probe();
            post(c.name);
            // A change is expected exactly when the view is valid or the command doesn't need it.
            // For instance "toggle_fps" leaves its probe alone in the first round and alters it in
            // the second.
            EXPECT_EQ(c.probe() != before, valid || !c.needs_valid_view) << before;
        }
    }
    // "toggle_fps" twice leaves the display as it was.
    const bool fps = view().options().showFPS;
    post(names::toggleFPS);
    post(names::toggleFPS);
    EXPECT_EQ(view().options().showFPS.load(), fps);

    // The transport's own rules: a step pauses and moves 0.04 s, a jump keeps playing.
    session().seekTo(20, false);
    session().play();
    post(names::stepForward);
    EXPECT_FALSE(session().is_playing());
    EXPECT_FLOAT_EQ(session().position(), 20.04f);
    // The step has paused the session, so it is started again to show that a jump leaves it
    // playing. The jump adds 5 s to 20.04 and gives 25.04.
    session().play();
    post(names::jumpForward);
    EXPECT_TRUE(session().is_playing());
    EXPECT_FLOAT_EQ(session().position(), 25.04f);

    post(names::closeSession);
    EXPECT_EQ(store->selected_view(), View::Dashboard) << "at once";
    // The player is released by the manual queue, which this test doesn't move on, so it must
    // still be there.
    EXPECT_TRUE(store->player()) << "closed 0.1 s later";
}

TEST_F(SessionScreen, WithoutAnOpenPlayerNoCommandHasAnEffect) {
    open();
    SessionPlayerContainerModel model;
    model.set_data_store(store.get());
    store->close_recording_and_show_dashboard();
    // 200 ms is past the 0.1 s after which a closed recording's player is released.
    queue.advance(std::chrono::milliseconds(200));
    ASSERT_FALSE(store->player());
    // This fetch is left unanswered. The player's screen is selected but has no player, and that
    // is the state in which the commands must do nothing.
    store->load_recording_from_dashboard({{"recordingId", "6f1c2a3e-0000-4000-8000-0000000000ff"}});
    ASSERT_EQ(store->selected_view(), View::Player);
    for (const QString* name :
         {&names::closeSession, &names::toggleFPS, &names::togglePlay, &names::createResumeJoystickTrack,
          &names::toggleUserInterfaceMode, &names::toggleTaggingView, &names::jumpForward})
        post(*name);
    EXPECT_EQ(store->selected_view(), View::Player) << "\"close_session\" too is ignored";
    EXPECT_FALSE(model.player());
}

TEST_F(SessionScreen, AReadOnlyUserCannotOpenTheJoystickTrackDialog) {
    open();
    store->setup_user("6f1c2a3e-0000-4000-8000-0000000000aa", true);
    SessionPlayerContainerModel model;
    model.set_data_store(store.get());
    // This command doesn't need a valid view and opens the dialog for other users, as the table of
    // commands above shows, so what stops it here is the read-only flag.
    post(names::createResumeJoystickTrack);
    EXPECT_FALSE(player->is_joystick_track_dialog_shown());
}

TEST_F(SessionScreen, DialogsGoToTheCentreInModeZeroAndToTheSideBarOtherwise) {
    open();
    SessionPlayerContainerModel model;
    model.set_data_store(store.get());
    // The flags are set on the player directly, so several dialogs are open at once. The bottom
    // bar's buttons would clear one flag when setting another.
    player->set_is_tracking_dialog_shown(true);
    player->set_is_camera_dialog_shown(true);
    player->set_is_color_picker_dialog_shown(true);
    struct case_t {
        int mode;
        bool valid;
        bool centre, side;
    };
    // The last case has a mode that would use the side bar but no valid view, and then the
    // tracking and camera dialogs appear in neither place. The colour picker depends on neither
    // the mode nor the view.
    for (const case_t c : {case_t{0, true, true, false}, case_t{1, true, false, true},
                           case_t{2, true, false, true}, case_t{2, false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.valid ? " valid" : " not valid"));
        // Neither this change nor the stored mode is announced by a post; the model works out its
        // answers when it is asked.
        view().has_view = c.valid;
        store_mode(*settings, c.mode);
        EXPECT_EQ(model.center_tracking_dialog(), c.centre);
        EXPECT_EQ(model.center_camera_dialog(), c.centre);
        EXPECT_EQ(model.side_bar_tracking_dialog(), c.side);
        EXPECT_EQ(model.side_bar_camera_dialog(), c.side);
        EXPECT_TRUE(model.color_picker_dialog()) << "in every mode";
        EXPECT_EQ(model.bars_active(), c.valid);
    }
}

TEST(BottomBarPresence, FollowsTheSessionsViewsStreamsLiveFlagCalibrationAndDialogs) {
    using inputs_t = BottomViewModel::inputs_t;
    using presence_t = BottomViewModel::presence_t;
    struct case_t {
        const char* name;
        inputs_t session;
        presence_t expected;
    };
    // The inputs are the number of views, the number of audio streams, the live flag, a valid
    // view, a calibration, an open bird view and an open dialog. Calibration counts only along
    // with a valid view: the third result is true for the open bird view with a valid view and
    // false for the same inputs without one. An empty expectation means that every result is
    // false.
    const case_t cases[] = {
        {"one view, no audio, not live, no calibration", {1, 0, false, true, false, false, false}, {}},
        {"two views", {2, 0, false, true, false, false, false}, {false, true, false, false, false, false}},
        {"two views, bird view open",
         {2, 0, false, true, true, true, false},
         {false, true, true, false, true, false}},
        {"bird view open but no valid view",
         {2, 0, false, false, true, true, false},
         {false, true, false, false, false, false}},
        {"a dialog open", {3, 1, true, true, true, false, true}, {true, true, true, true, true, true}},
        {"audio streams",
         {1, 2, false, true, false, false, false},
         {false, false, false, true, false, false}},
        {"still recording",
         {1, 0, true, false, false, false, false},
         {true, false, false, false, false, false}},
        {"calibrated but not valid", {1, 0, false, false, true, false, false}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BottomViewModel::presence_for(c.session), c.expected) << c.name;
}

TEST_F(SessionScreen, TheBottomBarsLabelsShowTheTimingAndThePickerOffersOffFirst) {
    auto manifest = korvane::test::fixture_manifest();
    // 360000 s are exactly 100 hours, so the label needs three digits for the hours and must not
    // wrap after a day.
    manifest.duration_seconds = 360000;
    manifest.audio_streams.clear();
    for (const char* name : {"Commentary", "Stadium"}) {
        schemas::recording_t::audio_stream_t stream;
        // The number of streams so far supplies the last digit of the id, which completes the
        // final group of twelve and makes the two ids differ. It is read before the stream is
        // added, giving 0 and then 1.
        stream.id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000030" +
                                    std::to_string(manifest.audio_streams.size()));
        // The two names differ on purpose: the picker's texts below must come from friendly_name.
        stream.name = std::string("audio_") + name;
        stream.friendly_name = name;
        manifest.audio_streams.push_back(stream);
    }
    BottomViewModel bar;
    EXPECT_EQ(bar.position_label(), "") << "nothing without a session";
    EXPECT_TRUE(bar.audio_items().isEmpty());
    open(manifest);
    bar.set_data_store(store.get());
    // The labels read the timing that the player last published, so it has to be brought up to
    // date before they are checked.
    player->update_timing();
    EXPECT_EQ(bar.duration_label(), "100:00:00");
    EXPECT_FALSE(bar.shows_live_button()) << "a finished recording";
    EXPECT_TRUE(bar.shows_audio_picker());
    ASSERT_EQ(bar.audio_items().size(), 3);
    const QStringList texts = {bar.audio_items()[0].toMap()["text"].toString(),
                               bar.audio_items()[1].toMap()["text"].toString(),
                               bar.audio_items()[2].toMap()["text"].toString()};
    EXPECT_EQ(texts, QStringList({"Off", "Commentary", "Stadium"}));
    // "Off" has the value -1 and the streams have their index, so "Stadium", third in the list,
    // has the value 1 and not 2.
    EXPECT_EQ(bar.audio_items()[0].toMap()["value"].toInt(), -1);
    EXPECT_EQ(bar.audio_items()[2].toMap()["value"].toInt(), 1);

    // The two signals are counted apart because timing changes come often during playback. One of
    // them must not make the rest of the bar be worked out again.
    int timing_changes = 0, other_changes = 0;
    QObject::connect(&bar, &BottomViewModel::timingChanged, [&] { ++timing_changes; });
    QObject::connect(&bar, &BottomViewModel::changed, [&] { ++other_changes; });
    // Here the fake view's session has no data source, so nothing is available to move into.
    EXPECT_EQ(bar.position_label(), "00:00:00");
    Q_EMIT player->timingChanged();
    EXPECT_EQ(timing_changes, 1);
    EXPECT_EQ(other_changes, 0) << "a timing change re-evaluates the labels alone";

    // Slow motion flips between 0.5 and 1.0; the jumps are unclamped.
    session().set_rate(2.0f);
    bar.toggle_slow_motion();
    EXPECT_FLOAT_EQ(session().get_rate(), 0.5f);
    bar.toggle_slow_motion();
    EXPECT_FLOAT_EQ(session().get_rate(), 1.0f);
    // From 4 s the jump back by 10 gives -6, below the start of the recording. Then +10, +5 and -5
    // lead through 4 and 9 back to 4, which holds only if no jump was cut off on the way.
    session().seekTo(4, false);
    bar.rewind10();
    EXPECT_FLOAT_EQ(session().position(), -6.0f);
    bar.forward10();
    bar.forward5();
    bar.rewind5();
    EXPECT_FLOAT_EQ(session().position(), 4.0f);

    // The dialogs' buttons clear each other's flags.
    player->set_is_joystick_track_dialog_shown(true);
    bar.toggle_tracking_dialog();
    EXPECT_TRUE(player->is_tracking_dialog_shown());
    EXPECT_FALSE(player->is_joystick_track_dialog_shown());
    bar.toggle_camera_dialog();
    EXPECT_TRUE(player->is_camera_dialog_shown());
    EXPECT_FALSE(player->is_tracking_dialog_shown());
    EXPECT_TRUE(bar.camera_button_disabled()) << "while a dialog is open";
}

TEST_F(SessionScreen, TheLiveButtonShowsForARecordingStillRecordedAndSwitchesFollowingTheEdge) {
    auto manifest = hundred_seconds();
    manifest.is_live = true;
    open(manifest);
    BottomViewModel bar;
    bar.set_data_store(store.get());
    EXPECT_TRUE(bar.shows_live_button());
    // The starting value is read and not assumed, so the test checks that each call flips it,
    // whatever it was.
    const bool following = session().is_stay_live();
    EXPECT_EQ(bar.is_stay_live(), following);
    bar.toggle_live();
    EXPECT_NE(session().is_stay_live(), following);
    EXPECT_NE(bar.is_stay_live(), following);
    bar.toggle_live();
    EXPECT_EQ(session().is_stay_live(), following);
    // A jump back leaves the edge.
    session().setIs_stay_live(true);
    bar.rewind10();
    EXPECT_FALSE(bar.is_stay_live());
}

TEST(ScrubSliderMapping, SeeksToThePointerLessHalfAKnobOverTheTravel) {
    struct case_t {
        const char* name;
        double start, translation, width, knob, duration;
        std::optional<double> time;
    };
    // The time is (start + translation - knob / 2) / (width - knob) * duration, kept between 0 and
    // the duration. A click at 110 gives (110 - 10) / 400 * 100 = 25. A drag from 400 by 500 gives
    // 890 / 400, which is cut to the full 100. When the width is no greater than the knob there is
    // no travel to divide by, and so no time.
    const case_t cases[] = {
        {"click at the middle", 210, 0, 420, 20, 100, 50},
        {"click at p", 110, 0, 420, 20, 100, 25},
        {"drag past the right end", 400, 500, 420, 20, 100, 100},
        {"drag past the left end", 100, -300, 420, 20, 100, 0},
        {"no duration", 300, 0, 420, 20, 0, 0},
        {"as wide as the knob", 10, 0, 20, 20, 100, std::nullopt},
        {"narrower than the knob", 5, 3, 12, 20, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto time = SliderViewModel::drag_time(c.start, c.translation, c.width, c.knob, c.duration);
        // Both must agree on whether there is a time before either value is read; the cases
        // without travel end here.
        ASSERT_EQ(time.has_value(), c.time.has_value()) << c.name;
        if (time)
            EXPECT_DOUBLE_EQ(*time, *c.time) << c.name;
    }
    // A duration of 0 gives 0 instead of a division by zero. Unlike the drag's time, this fraction
    // may go above 1.
    EXPECT_EQ(SliderViewModel::position_fraction(5, 0), 0);
    EXPECT_EQ(SliderViewModel::position_fraction(150, 100), 1.5) << "not clamped";
}

TEST_F(SessionScreen, ADragSeeksAndPlaysAtEachChangeAndTheKnobFollowsItUntilTheEnd) {
    open();
    SliderViewModel slider;
    slider.set_data_store(store.get());
    slider.set_width(420);
    slider.set_height(20);
    // The slider takes the duration from the published timing. While that is 0, each drag would
    // lead to time 0, as in the "no duration" case above.
    player->update_timing();
    ASSERT_FLOAT_EQ(player->timing().duration, 100);
    session().pause();
    // Opening the recording may have made seeks of its own, so the drag's are counted from here.
    const std::size_t seeks_before = korvane::test::seeks(clocks.last()).size();
    EXPECT_FALSE(session().is_playing());
    EXPECT_DOUBLE_EQ(slider.knob_offset(), -10) << "the knob's centre on the left end";

    slider.drag_changed(110, 0);
    EXPECT_FLOAT_EQ(session().position(), 25);
    EXPECT_TRUE(session().is_playing()) << "a paused session plays at once";
    EXPECT_TRUE(slider.is_sliding());
    // The second argument is the whole distance from where the drag began, not from the last
    // change. 110 + 100 = 210 gives (210 - 10) / 400 = 0.5, hence 50 s and half of the 420 as
    // played width.
    slider.drag_changed(110, 100);
    EXPECT_FLOAT_EQ(session().position(), 50);
    EXPECT_DOUBLE_EQ(slider.played_width(), 210);
    // A published position that lags behind leaves the knob on the drag.
    EXPECT_LT(player->timing().position, 50);
    // The played width of 210 less half the knob. During a drag the knob uses the dragged time, so
    // it doesn't jump back to the older published position.
    EXPECT_DOUBLE_EQ(slider.knob_offset(), 200);
    // Ending the drag makes no seek, as the last change has already made it; the count below stays
    // at two. From here the slider follows the published position again, even while that lags
    // behind.
    slider.drag_ended();
    EXPECT_FALSE(slider.is_sliding());
    EXPECT_DOUBLE_EQ(slider.played_width(), 420 * player->timing().position / 100);
    EXPECT_EQ(korvane::test::seeks(clocks.last()).size(), seeks_before + 2) << "one seek per change";
}

} // namespace
