// The session's model over a real session player with a fake player view and scripted clocks,
// opened through the application state on the manual clock: its mirrors and timing, the view
// choice, the transport, keys, taps and scrolls, teardown, and the court picture from the test
// site server.

#include "app/Classes/Player.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "player_fixture.hpp"

#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::seeks;
using korvane::test::six_views;

// Fractions of a second are cut off, not rounded. 3725.9 splits into 3600 + 120 + 5.9 and reads
// 01:02:05, and 59.99 stays at 59 instead of carrying into the minutes. A value just below zero
// shows as zero without a sign, and NaN gets dashes in place of digits.
TEST(PlayerTimingLabel, HoursMinutesAndSecondsTruncated) {
    const std::vector<std::pair<float, QString>> cases = {
        {3725.9f, "01:02:05"},
        {59.99f, "00:00:59"},
        {0.0f, "00:00:00"},
        {-0.5f, "00:00:00"},
        {std::numeric_limits<float>::quiet_NaN(), "--:--:--"}};
    for (const auto& [seconds, label] : cases)
        EXPECT_EQ(PlayerTiming::time_label(seconds), label) << seconds;
}

// The record lists duration, available time, position and offset in that order, while updated()
// takes the position first and the duration third. An empty result means that no value moved far
// enough to replace the stored record.
TEST(PlayerTimingUpdate, ChangesOnlyBeyondATenthAndClampsIntoTheViewsBounds) {
    const PlayerTiming stored{60, 30, 10, 2};
    struct case_t {
        const char* name;
        float position, available, duration, offset;
        std::optional<PlayerTiming> expected;
    };
    // Each bound limits the next: the duration is at least 0, the available time at most the
    // duration, and the position lies between the offset and the available time. So an available
    // time of 70 is cut to 60, position 40 to 30, position 1 is raised to 2, and a duration of -1
    // brings everything down to 0.
    const std::vector<case_t> cases = {
        {"position moved by 0.05", 10.05f, 30, 60, 2, std::nullopt},
        {"everything within 0.1", 9.95f, 30.08f, 59.95f, 2, std::nullopt},
        {"position moved by 0.2", 10.2f, 30, 60, 2, PlayerTiming{60, 30, 10.2f, 2}},
        {"position past the available time", 40, 30, 60, 2, PlayerTiming{60, 30, 30, 2}},
        {"position before the offset", 1, 30, 60, 2, PlayerTiming{60, 30, 2, 2}},
        {"available past the duration", 10, 70, 60, 2, PlayerTiming{60, 60, 10, 2}},
        {"duration -1", 10, 30, -1, 0, PlayerTiming{0, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto next = stored.updated(test.position, test.available, test.duration, test.offset);
        // Presence has to match before the values are compared; otherwise the dereference of the
        // expected value below could read an empty optional.
        ASSERT_EQ(next.has_value(), test.expected.has_value());
        if (next)
            EXPECT_EQ(*next, *test.expected);
    }
}

class PlayerModelTest : public korvane::test::PlayerFixture {
protected:
    bool printed(const QString& line) const { return lines().contains(line); }
    // Before a table's next case opens a session in a new state.
    void forget_last_store() {
        // open() asserts that exactly one fetch was made and completes the first, so a fetch left
        // from the last case would break the next. Clearing the pointer makes open()'s check of it
        // prove that a new model was made, and clearing the text keeps an old line from satisfying
        // printed().
        player = nullptr;
        fetches.clear();
        sites->lookups.clear();
        sites->subscriptions.clear();
        out.str("");
    }
};

TEST_F(PlayerModelTest, StartsMirroringTheSessionPlayer) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // The mode is stored before open(), because the model is made there and takes its first
        // dialog state from it: mode 0 starts without the tracking dialog, modes 1 and 2 with it.
        settings->set_value(DataStore::userInterfaceModeKey, mode);
        forget_last_store();
        open();
        EXPECT_TRUE(player->is_buffering()) << "until the player reports otherwise";
        EXPECT_EQ(player->loading_state(), 0);
        EXPECT_FALSE(player->is_playing());
        EXPECT_EQ(player->is_tracking_dialog_shown(), mode != 0);
        EXPECT_EQ(player->playerview(), nullptr) << "the fake view is no Qt object";
        EXPECT_EQ(player->getPlayerView(), &view());
        // A registration added to the model or dropped from it changes this number. The teardown
        // test expects the count back at 0.
        EXPECT_EQ(player->observation_count(), 14u);
        EXPECT_EQ(player->get_title().toStdString(), six_views().name);
        show(0);
        // The 100 checked below is the duration that six_views() writes into its manifest. It
        // reaches the model's timing through the position change that this seek causes.
        player->session_player()->seekTo(12, false);
        EXPECT_EQ(player->timing().duration, 100.0f) << "a position change updates the timing";
        // The state is ended before it is released, and both happen within the pass, so that the
        // next mode opens its session in a new one.
        store->terminate_app();
        store.reset();
    }
}

TEST_F(PlayerModelTest, ThePlaylistsChooseTheStoredViewElseTheFirst) {
    struct case_t {
        const char* name;
        QVariant stored;
        QString shown;
    };
    // fixture_view() appends a 0 and the index to a common stem, so the view at index 2 ends in
    // 0102 and the first in 0100. The stale id below ends in 09ff, which six_views() does not
    // produce.
    const QString third = "6f1c2a3e-0000-4000-8000-000000000102";
    const std::vector<case_t> cases = {
        {"stored view", third, third},
        {"stale id", "6f1c2a3e-0000-4000-8000-0000000009ff", "6f1c2a3e-0000-4000-8000-000000000100"},
        {"no preference", QVariant(), "6f1c2a3e-0000-4000-8000-000000000100"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        forget_last_store();
        // The settings outlast each state and hold the choice under the recording's id. Without
        // the removal a case would start from the id that the case before it wrote back.
        settings->remove(QString::fromStdString(std::string(six_views().id)));
        open();
        // This has to come after open(), since the preference belongs to the current session, and
        // before playlistsLoaded(), which acts on it.
        if (test.stored.isValid())
            store->set_user_preference_for_current_session(Player::selectedViewIdKey, test.stored);
        const int syncs = menu->syncs;
        player->playlistsLoaded();
        EXPECT_TRUE(printed("playlist loaded"));
        EXPECT_EQ(player->current_view_id(), test.shown);
        // The choice is written back, so a stale id or a missing preference is replaced by the
        // first view's id.
        EXPECT_EQ(store->get_user_preference_for_current_session(Player::selectedViewIdKey),
                  QVariant(test.shown));
        // This is a lower bound: at least two syncs are required, and further ones do no harm.
        EXPECT_GE(menu->syncs, syncs + 2);
        store->terminate_app();
        store.reset();
    }
}

TEST_F(PlayerModelTest, ARecordingWithoutViewsSelectsNothing) {
    auto manifest = six_views();
    manifest.views.clear();
    open(manifest);
    player->playlistsLoaded();
    EXPECT_TRUE(printed("error: no views!"));
    // A clock is made when a view is shown, so the other tests read this size as the number of
    // view switches. Zero means that no view was opened at all.
    EXPECT_EQ(clocks.made->size(), 0u);
}

TEST_F(PlayerModelTest, AViewOutsideTheRecordingSwitchesNothingButIsStored) {
    open();
    show(1);
    KorvaneView stranger;
    stranger.id = "6f1c2a3e-0000-4000-8000-0000000009ff";
    player->set_is_camera_dialog_shown(true);
    player->set_view(stranger);
    // The one clock is that of show(1). The stranger's id is still stored below, and as the
    // playlist test shows for this same id, a later load would pass over it and take the first
    // view.
    EXPECT_EQ(clocks.made->size(), 1u);
    EXPECT_TRUE(player->is_camera_dialog_shown()) << "no switch, no dialog closed";
    EXPECT_EQ(store->get_user_preference_for_current_session(Player::selectedViewIdKey),
              QVariant(stranger.id));
}

TEST_F(PlayerModelTest, TransportCommandsMoveThePlayheadFromItsPosition) {
    // The relative commands below start at 50 and move by at most 10, so with 100 s available
    // their targets between 40 and 60 all lie in range.
    clocks.available = 100;
    open();
    show(0);
    // Two passes toggle there and back, which covers both directions whatever state the player
    // starts in.
    for (int i = 0; i < 2; ++i) {
        const bool playing = player->session_player()->is_playing();
        player->toggle_play();
        EXPECT_NE(player->session_player()->is_playing(), playing);
        EXPECT_EQ(player->is_playing(), !playing) << "mirrored";
    }

    struct case_t {
        void (Player::*command)();
        float by;
        bool pauses;
    };
    const std::vector<case_t> cases = {
        {&Player::rewind10, -10, false},      {&Player::rewind5, -5, false},
        {&Player::forward5, 5, false},        {&Player::forward10, 10, false},
        {&Player::step_forward, 0.04f, true}, {&Player::step_back, -0.04f, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.by);
        // Every case starts again from 50 s and playing. Without the play() a command that pauses
        // could not be told from one that leaves the player alone.
        player->session_player()->seekTo(50, true);
        player->session_player()->play();
        // Taken after the seek to 50, so the last entry is the starting point and the command must
        // add exactly one more.
        const auto before = seeks(clocks.last());
        ASSERT_FALSE(before.empty());
        (player->*test.command)();
        const auto made = seeks(clocks.last());
        ASSERT_EQ(made.size(), before.size() + 1);
        // The distance is measured between the last two seeks that reached the clock: rewind10
        // goes from 50 to 40 and gives -10. The frame steps move by 0.04 s and are the two
        // commands that also pause.
        EXPECT_NEAR(made.back().seconds - before.back().seconds, test.by, 0.001);
        EXPECT_FALSE(made.back().cached);
        EXPECT_EQ(!player->session_player()->is_playing(), test.pauses);
    }
    player->toggle_slow_motion();
    EXPECT_TRUE(player->is_slow_motion());
    // The flag belongs to the model and the rate to the session player, so both are checked: slow
    // motion is half speed, and the second toggle brings back 1.0.
    EXPECT_EQ(player->session_player()->get_rate(), 0.5f);
    player->toggle_slow_motion();
    EXPECT_EQ(player->session_player()->get_rate(), 1.0f);
}

TEST_F(PlayerModelTest, DigitKeysPickViewsUnlessADialogIsOpen) {
    open();
    show(0);
    struct case_t {
        const char* name;
        int key;
        bool (Player::*dialog)() const;
        void (Player::*open_dialog)(bool);
        // Index of the view expected after the key. An ignored key has to leave the view of the
        // row before.
        int shown;
    };
    // The rows run in order on one session, and digit n picks index n - 1: 2 gives 1, 6 gives 5, 5
    // gives 4. Digit 7 would be index 6, beyond the six views, so that row and all the dialog rows
    // stay at 4. Moving a row changes what the later ones should expect.
    const std::vector<case_t> cases = {
        {"digit 2", Qt::Key_2, nullptr, nullptr, 1},
        {"digit 6 is the sixth view", Qt::Key_6, nullptr, nullptr, 5},
        {"digit 5 is the fifth view", Qt::Key_5, nullptr, nullptr, 4},
        {"digit 7 names no view", Qt::Key_7, nullptr, nullptr, 4},
        {"camera dialog open", Qt::Key_1, &Player::is_camera_dialog_shown,
         &Player::set_is_camera_dialog_shown, 4},
        {"tracking dialog open", Qt::Key_1, &Player::is_tracking_dialog_shown,
         &Player::set_is_tracking_dialog_shown, 4},
        {"joystick dialog open", Qt::Key_1, &Player::is_joystick_track_dialog_shown,
         &Player::set_is_joystick_track_dialog_shown, 4},
        {"colour picker open", Qt::Key_1, &Player::is_color_picker_dialog_shown,
         &Player::set_is_color_picker_dialog_shown, 4},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.open_dialog)
            (player->*test.open_dialog)(true);
        player->playerViewKeyDown(test.key);
        EXPECT_EQ(player->current_view_id(), player->get_views().at(test.shown).id);
        if (test.dialog) {
            const bool playing = player->is_playing();
            player->playerViewKeyDown(Qt::Key_Space);
            EXPECT_EQ(player->is_playing(), playing) << "space too is ignored";
            // Closing the dialog here also prepares the next row. One left open would block the
            // next digit too, and that row would pass without testing its own dialog.
            player->try_close_active_dialog();
            EXPECT_FALSE((player->*test.dialog)());
        }
    }
    // The rows end on index 4, which is why key 5 is the one that must not make another clock.
    const auto switches = clocks.made->size();
    player->playerViewKeyDown(Qt::Key_5);
    EXPECT_EQ(clocks.made->size(), switches) << "the key of the view shown does nothing";
    const bool playing = player->is_playing();
    player->playerViewKeyDown(Qt::Key_Space);
    EXPECT_NE(player->is_playing(), playing);
    // The fake now reports no view while the session stays open. Space must then leave the play
    // state as the last press set it, so the check that follows repeats the one before.
    view().has_view = false;
    player->playerViewKeyDown(Qt::Key_Space);
    EXPECT_NE(player->is_playing(), playing) << "nothing without a valid view";
}

TEST_F(PlayerModelTest, TapsCloseTheCameraDialogOrHideTheBarsAndScrollsScrub) {
    clocks.available = 100;
    open();
    show(0);
    // The model tells its own view's tap by the sender's address. The cast matters because the
    // address of the GLPlayerView part may differ from that of the whole fake.
    auto tap = [this] {
        center.post(NotificationNames::tapEventInPlayerView, static_cast<GLPlayerView*>(&view()));
        deliver_posts();
    };
    player->set_is_camera_dialog_shown(true);
    tap();
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_FALSE(player->is_ui_hidden()) << "the tap only closed the dialog";
    tap();
    EXPECT_TRUE(player->is_ui_hidden());
    // The fixture itself is the sender here. Had the tap been accepted, it would have shown the
    // bars again.
    center.post(NotificationNames::tapEventInPlayerView, this);
    deliver_posts();
    EXPECT_TRUE(player->is_ui_hidden()) << "another view's tap";
    tap();
    EXPECT_FALSE(player->is_ui_hidden());

    player->session_player()->seekTo(50, false);
    const auto before = seeks(clocks.last()).size();
    // Three wheel notches of 120 units arrive in one call and make one seek. They count as thirty
    // frames, ten a notch, and at 60 frames a second that is half a second, from 50 to 49.5.
    player->scrollWheel(-120 * 3);
    EXPECT_FALSE(player->session_player()->is_playing());
    EXPECT_EQ(seeks(clocks.last()).size(), before + 1);
    EXPECT_NEAR(player->session_player()->position(), 50 - 30.0f / 60, 0.02) << "thirty frames back";
}

TEST_F(PlayerModelTest, DestroyEndsTheObservationsTimerAndViewInOrder) {
    open();
    show(0);
    player->destroy();
    EXPECT_EQ(player->observation_count(), 0u);
    EXPECT_FALSE(player->getPlayerView());
    EXPECT_FALSE(player->has_valid_view());
    // The model lets go of its observations before the session player ends, so its own copy of the
    // state does not reach destroyed although the session player's does, as the next check shows.
    EXPECT_NE(player->loading_state(), SessionPlayer::destroyed) << "no longer mirrored";
    EXPECT_EQ(player->session_player()->loading_state(), SessionPlayer::destroyed);
    // Calls after the end do nothing.
    player->playerViewKeyDown(Qt::Key_Space);
    player->unhandled_tap();
    player->scrollWheel(120);
    player->update_timing();
    // Moving the manual clock on gives a timer that was still running the chance to fire into the
    // ended model.
    queue.advance(1s);
    EXPECT_FALSE(player->playlists_loaded());
    // The state has to cope with closing a recording whose model has already been destroyed, and
    // must no longer hand the model out.
    store->close_recording();
    EXPECT_FALSE(store->player());
}

TEST_F(PlayerModelTest, TrackChangesReachTheMenuAndANewManifestTheState) {
    open();
    show(0);
    const int syncs = menu->syncs;
    player->session_player()->setSelectedTracksForPlayers({"players"});
    EXPECT_EQ(menu->syncs, syncs + 1);
    auto manifest = six_views();
    manifest.name = "renamed";
    // A copy taken before the manifest changes. It must keep the old title, which shows that the
    // state replaces its recording instead of altering data shared with earlier copies.
    const Recording before = store->recording();
    player->session_player()->updateManifest(manifest);
    EXPECT_EQ(store->recording().title(), "renamed") << "the state's recording follows the player's";
    EXPECT_EQ(before.title().toStdString(), six_views().name);
}

TEST_F(PlayerModelTest, TheMenuReadsTheSessionPlayerOnceTheViewIsValidAndATagPlaysFromItsTime) {
    clocks.available = 100;
    open();
    show(0);
    // The calibration is set although the view is about to be invalid, so the false read below
    // comes from the missing view and not from missing data.
    view().calibrated = true;
    view().has_view = false;
    player->toggle_slow_motion();
    PlayerModel::menu_state_t state = player->menu_state();
    EXPECT_FALSE(state.has_valid_view);
    EXPECT_TRUE(state.is_slow_motion) << "the model's own flags count without a view";
    EXPECT_FALSE(state.has_field_calibration) << "the session's data wait for a valid view";
    EXPECT_FALSE(state.has_color_correction);
    EXPECT_EQ(state.options, nullptr);

    view().has_view = true;
    state = player->menu_state();
    EXPECT_TRUE(state.has_valid_view);
    EXPECT_TRUE(state.has_field_calibration);
    EXPECT_TRUE(state.has_color_correction);
    EXPECT_FALSE(state.has_player_tracking) << "no tracking frame";
    EXPECT_FALSE(state.has_track_for_follow);
    // The menu state points at the view's own options and holds no copy, so the pointer must not
    // be used once that view is gone.
    EXPECT_EQ(state.options, &view().options());

    // Paused first, so that the check for playing at the end proves that play_from() starts
    // playback as well as seeking.
    player->session_player()->pause();
    player->play_from(7);
    const auto made = seeks(clocks.last());
    ASSERT_FALSE(made.empty());
    EXPECT_NEAR(made.back().seconds, 7, 0.001);
    EXPECT_FALSE(made.back().cached);
    EXPECT_TRUE(player->session_player()->is_playing());
}

TEST_F(PlayerModelTest, AJoystickTrackRecordsInTheViewShown) {
    open();
    player->start_recording_track(QUuid::createUuid(), "joystick 1");
    EXPECT_FALSE(player->session_player()->is_tracking()) << "no view shown: nothing";
    show(2);
    const auto switches = clocks.made->size();
    // Starting a track opens the shown view anew, which makes one more clock while the current
    // view's id stays the same.
    player->start_recording_track(QUuid::createUuid(), "joystick 1");
    EXPECT_TRUE(player->session_player()->is_tracking());
    EXPECT_EQ(clocks.made->size(), switches + 1) << "the same view with the preview's input";
    EXPECT_EQ(player->current_view_id(), player->get_views().at(2).id);
    player->stop_recording_track();
    EXPECT_FALSE(player->session_player()->is_tracking());
    EXPECT_EQ(player->current_view_id(), player->get_views().at(2).id);
}

class CourtImage : public PlayerModelTest {
protected:
    korvane::test::site_server_t& server = korvane::test::shared_site_server();
    std::string thumbnail_path() const {
        return "/api/v2/courts/" + std::string(six_views().court.id) + "/thumbnail";
    }
    // The user interface's HTTP stack names its own encodings.
    void reset_server() {
        // The server is shared between tests, so what an earlier one scripted or logged is dropped
        // first, and the settings are given again after each reset.
        server.reset();
        server.settings(R"({"any_encoding": true})");
    }
    void SetUp() override {
        reset_server();
        // The address and the token have to be in place before open(), which enters the site at
        // this address. The token is filed under the id of that site.
        site_url = QString("http://127.0.0.1:%1").arg(server.port());
        sites->tokens[site(0).value("id").toString()] = "court-token";
    }
};

TEST_F(CourtImage, ThePictureComesWithTheTokenInItsQueryAndNoLineShowsIt) {
    // A site of its own whose court has a picture, made by ffmpeg.
    korvane::test::scratch_dir_t data;
    // The folder repeats the path of the request below the server's data folder. The file carries
    // a .jpg ending that the request itself leaves out.
    const auto folder = data / "api/v2/courts" / std::string(six_views().court.id);
    std::filesystem::create_directories(folder);
    // Needs ffmpeg on the path. It writes a single frame of 64 by 32 pixels, the size that the
    // loaded picture is compared with, and any exit status but 0 stops the test here.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x32 -frames:v 1 " +
                           (folder / "thumbnail.jpg").string())
                              .c_str()),
              0);
    korvane::test::site_server_t site({data.path().string(), false});
    site.settings(R"({"any_encoding": true})");
    // Replaces the shared server's address from SetUp(), and has to do so before open() uses it.
    site_url = QString("http://127.0.0.1:%1").arg(site.port());
    open();
    ASSERT_TRUE(eventually_with_events([&] { return printed("Court image loaded"); }, 5s)) << out.str();
    EXPECT_EQ(player->court_image().size(), QSize(64, 32));
    bool asked = false;
    for (const auto& request : site.requests())
        if (request.at("path") == thumbnail_path()) {
            asked = true;
            // The server has to receive the token in the query, while the check on the printed
            // text below makes sure that the same token is not written out.
            EXPECT_EQ(request.at("query"), "AuthToken=court-token");
        }
    EXPECT_TRUE(asked);
    EXPECT_EQ(out.str().find("court-token"), std::string::npos);
    // The state belongs to the fixture and would outlive this test's own server and folder, so it
    // is ended while they still exist.
    store->terminate_app();
    store.reset();
}

TEST_F(CourtImage, FailuresLeaveNoPictureAndNoToken) {
    struct case_t {
        const char* name;
        nlohmann::json script;
        // Empty where the wording of the reason is left open, as for a closed connection. The
        // common beginning of the message is still awaited.
        QString line;
    };
    const std::vector<case_t> cases = {
        {"not an image", {{"status", 200}, {"body", "{}"}}, "Could not load court image: invalid image data"},
        {"no data", {{"status", 200}, {"body", ""}}, "Could not load court image: no data"},
        {"closed", {{"close", true}}, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        reset_server();
        auto script = test.script;
        script["path"] = thumbnail_path();
        // The script has to be set after the reset and before open(), since opening the session is
        // what leads to the request for the picture.
        server.script(script.dump());
        forget_last_store();
        open();
        ASSERT_TRUE(eventually_with_events(
            [&] { return out.str().find("Could not load court image") != std::string::npos; }, 5s))
            << out.str() << server.requests().dump();
        if (!test.line.isEmpty())
            EXPECT_TRUE(printed(test.line)) << out.str();
        EXPECT_TRUE(player->court_image().isNull());
        EXPECT_EQ(out.str().find("court-token"), std::string::npos) << out.str();
        store->terminate_app();
        store.reset();
    }
}

} // namespace
