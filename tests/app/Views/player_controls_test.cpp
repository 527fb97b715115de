// The session player's loading card on the manual clock, step by step, and the transport panel's
// rows, exclusions and actions over a real session model and session player with a fake view.

#include "app/Views/Player/Controls/PlayerControlsModel.hpp"
#include "app/Views/Player/Controls/RecordingLoadingOverlayModel.hpp"

#include "app/Classes/player_fixture.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::seeks;
using korvane::test::six_views;
using Overlay = RecordingLoadingOverlayModel;

// How often the panel published a change since it was made.
struct changes_t {
    // The lambda captures this, so the counter has to stay where it was built: a copy or a move
    // would leave the connection writing to the old object.
    explicit changes_t(PlayerControlsModel& panel) {
        connection = QObject::connect(&panel, &PlayerControlsModel::changed, [this] { ++count; });
    }
    // The connection has no receiver object that could end it, and the panel outlives the counter.
    // Without the disconnect, a later change would increment a count that is gone.
    ~changes_t() { QObject::disconnect(connection); }
    int count = 0;
    QMetaObject::Connection connection;
};

// "" when the card is hidden; else each step as done (d), spinning (s) or waiting (w), and the
// video step's detail.
std::string look(const Overlay& card) {
    // Visibility is checked first, so a bandwidth the card still holds never shows up in the text
    // of a hidden card.
    if (!card.card_visible())
        return "";
    // Done wins over active, so a step reporting both reads as "d". A finished playlist step and a
    // spinning video step at 12.34 give "Pd Vs 12.3 Mbps".
    const auto step = [](bool done, bool active) { return done ? "d" : active ? "s" : "w"; };
    std::string text = std::string("P") + step(card.playlists_done(), card.playlists_active()) + " V" +
                       step(card.video_done(), card.video_active());
    if (!card.video_detail().isEmpty())
        text += " " + card.video_detail().toStdString();
    return text;
}

TEST(RecordingLoadingOverlay, ShowsEachStepThenBothDoneForOneSecond) {
    // A state change (s), a bandwidth (b) or the clock moved on by that many milliseconds (t);
    // then how the card looks.
    struct step_t {
        char op;
        double value;
        const char* look;
    };
    struct case_t {
        const char* name;
        // The state goes to the constructor and does not count as a change: a card made with ready
        // stays hidden, while one that changes to ready shows both steps done.
        qint64 created_with;
        std::vector<step_t> steps;
    };
    // In the last case the clock stands at 0 for the first ready and at 700 for the second. The
    // step of 300 reaches 1000, where the first reset falls due, and the card must stay. It hides
    // at 1700, a full second after the second ready. In the first case the bandwidth survives the
    // hiding: 48.1 is back when the card shows again.
    const std::vector<case_t> cases = {
        {"a streamed recording",
         SessionPlayer::initial,
         {{'t', 0, "Ps Vw"},
          {'s', 1, "Ps Vw"},
          {'b', 12.34, "Ps Vw"},
          {'s', 2, "Pd Vs 12.3 Mbps"},
          {'b', 48.06, "Pd Vs 48.1 Mbps"},
          {'s', 3, "Pd Vd"},
          {'t', 999, "Pd Vd"},
          {'t', 1, ""},
          {'t', 5000, ""},
          {'s', 2, "Pd Vs 48.1 Mbps"}}},
        {"no bandwidth worth showing",
         SessionPlayer::manifest_received,
         {{'s', 2, "Pd Vs"}, {'b', 0.01, "Pd Vs"}, {'b', 0.02, "Pd Vs 0.0 Mbps"}, {'b', 0, "Pd Vs"}}},
        {"a local recording goes to ready at once",
         SessionPlayer::initial,
         {{'s', 3, "Pd Vd"}, {'t', 1000, ""}}},
        {"created ready", SessionPlayer::ready, {{'t', 0, ""}, {'b', 20, ""}, {'t', 2000, ""}}},
        {"the player goes while loading", SessionPlayer::waiting_for_video, {{'s', 4, ""}, {'t', 2000, ""}}},
        {"the player goes while done", SessionPlayer::waiting_for_video, {{'s', 3, "Pd Vd"}, {'s', 4, ""}}},
        {"an equal state is no change", SessionPlayer::ready, {{'s', 3, ""}, {'t', 1000, ""}}},
        // A newer change to ready shows its own second: the older reset no longer ends it.
        {"ready again within the second",
         SessionPlayer::waiting_for_video,
         {{'s', 3, "Pd Vd"},
          {'t', 500, "Pd Vd"},
          {'s', 2, "Pd Vs"},
          {'t', 200, "Pd Vs"},
          {'s', 3, "Pd Vd"},
          {'t', 300, "Pd Vd"},
          {'t', 699, "Pd Vd"},
          {'t', 1, ""}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own queue, so no reset left by one case can fire in the next. It is
        // declared before the card, which holds its address, and so is destroyed after it.
        platform::manual_main_queue_t queue;
        Overlay card({&queue, test.created_with, 0, false});
        for (std::size_t i = 0; i < test.steps.size(); ++i) {
            const auto& step = test.steps[i];
            // The trace names the operation, value and index, because the same step can occur
            // twice in a case with different looks expected.
            SCOPED_TRACE(std::string(1, step.op) + " " + std::to_string(step.value) + " (step " +
                         std::to_string(i) + ")");
            // One double carries three kinds of value, so each branch casts it to what its call
            // takes. Anything other than 's' or 'b' moves the clock.
            if (step.op == 's')
                card.set_loading_state(static_cast<qint64>(step.value));
            else if (step.op == 'b')
                card.set_bandwidth_mbps(static_cast<float>(step.value));
            else
                queue.advance(std::chrono::milliseconds(static_cast<int>(step.value)));
            EXPECT_EQ(look(card), step.look);
        }
    }
}

// Between classBegin and componentComplete the card is in the phase where QML assigns its initial
// properties. A ready assigned there must not start the one-second display.
TEST(RecordingLoadingOverlay, WhatQmlAssignsBeforeTheComponentIsCompleteStartsNothing) {
    platform::manual_main_queue_t queue;
    Overlay card({&queue});
    card.classBegin();
    card.set_loading_state(SessionPlayer::ready);
    card.componentComplete();
    EXPECT_EQ(look(card), "") << "the state it was made with";
    // Going through another state first makes the following ready a real change, whichever state
    // the card held, since setting an equal state does nothing.
    card.set_loading_state(SessionPlayer::waiting_for_video);
    card.set_loading_state(SessionPlayer::ready);
    EXPECT_EQ(look(card), "Pd Vd");
}

TEST(RecordingLoadingOverlay, APendingResetOutlivesNoCard) {
    platform::manual_main_queue_t queue;
    {
        // The inner scope destroys the card while its one-second reset is still waiting on the
        // queue. Advancing by two seconds then passes the due time, and a reset still tied to the
        // card would reach a destroyed object.
        Overlay card({&queue, SessionPlayer::waiting_for_video});
        card.set_loading_state(SessionPlayer::ready);
    }
    queue.advance(2s);
    EXPECT_EQ(queue.pending(), 0u);
}

// The panel as the buttons show: each present one with "disabled" and "lit" as they apply.
std::string buttons(const PlayerControlsModel& panel) {
    std::string text;
    // The separator depends on the text so far and not on the button, so a hidden camera leaves no
    // leading comma: one view gives "birdview, tracking".
    const auto add = [&](bool shown, const char* name, bool enabled, bool lit) {
        if (!shown)
            return;
        text +=
            std::string(text.empty() ? "" : ", ") + name + (enabled ? "" : " disabled") + (lit ? " lit" : "");
    };
    add(panel.shows_camera(), "camera", panel.camera_enabled(), panel.camera_lit());
    add(panel.shows_birdview(), "birdview", panel.birdview_enabled(), panel.birdview_lit());
    // Tracking has no condition for being shown, so it is in every result, if only as "tracking
    // disabled".
    add(true, "tracking", panel.tracking_enabled(), panel.tracking_lit());
    return text;
}

class PlayerControls : public korvane::test::PlayerFixture {
protected:
    PlayerControlsModel panel;

    // The panel gets its player last, once the recording is open and show(0) has run. The test of
    // the labels does it by hand, because it needs the panel attached before show(0).
    void open_panel(const korvane::schemas::local_recording_t& manifest = six_views()) {
        open(manifest);
        show(0);
        panel.set_player(player);
    }
};

TEST_F(PlayerControls, TheDialogGroupFollowsTheViewsAndTheOpenDialog) {
    struct case_t {
        const char* name;
        std::size_t views;
        // The first two describe the view; the other three say what is already open or shown when
        // the buttons are read.
        bool calibrated, has_view, camera, tracking, birdview;
        const char* expected;
    };
    // The camera button needs more than one view; the bird view button needs calibration and a
    // valid view. Without a valid view the birdview flag locks nothing: the camera and tracking
    // stay enabled. An open tracking dialog still locks the camera.
    const std::vector<case_t> cases = {
        {"nothing open", 6, true, true, false, false, false, "camera, birdview, tracking"},
        {"one view", 1, true, true, false, false, false, "birdview, tracking"},
        {"no field calibration", 6, false, true, false, false, false, "camera, tracking"},
        {"view not valid", 6, true, false, false, false, false, "camera, tracking"},
        {"tracking open", 6, true, true, false, true, false,
         "camera disabled, birdview disabled, tracking lit"},
        {"camera open", 6, true, true, true, false, false,
         "camera lit, birdview disabled, tracking disabled"},
        {"bird view shown", 6, true, true, false, false, true,
         "camera disabled, birdview lit, tracking disabled"},
        {"bird view of a view not valid", 6, true, false, false, false, true, "camera, tracking"},
        {"tracking open without a valid view", 6, true, false, false, true, true,
         "camera disabled, tracking lit"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto manifest = six_views();
        manifest.views.resize(test.views);
        // All rows run on one fixture, so what the previous round recorded is dropped before the
        // next recording opens.
        fetches.clear();
        open_panel(manifest);
        view().calibrated = test.calibrated;
        view().has_view = test.has_view;
        view().birdview = test.birdview;
        // The dialogs are set on the player and not through the panel's toggles, which refuse some
        // presses. That way a row can also set up combinations that buttons would not allow.
        player->set_is_camera_dialog_shown(test.camera);
        player->set_is_tracking_dialog_shown(test.tracking);
        EXPECT_EQ(buttons(panel), test.expected);
        // The store is shut down and released before the next round opens another. The panel stays
        // the same object throughout and is handed the new player by open_panel.
        store->terminate_app();
        store.reset();
    }
}

TEST_F(PlayerControls, OpeningOneDialogClosesTheOtherAndTheBirdViewLocksBoth) {
    open_panel();
    view().calibrated = true;
    // Each press, then the panel and the bird view's presses so far.
    struct press_t {
        void (PlayerControlsModel::*press)();
        const char* expected;
        // A running total since the test began, not the count for this press: it stays at 1 while
        // the camera press is refused and reaches 2 when the bird view closes.
        int birdview_toggles;
    };
    const std::vector<press_t> presses = {
        {&PlayerControlsModel::toggle_tracking_dialog, "camera disabled, birdview disabled, tracking lit", 0},
        {&PlayerControlsModel::toggle_camera_dialog, "camera disabled, birdview disabled, tracking lit", 0},
        {&PlayerControlsModel::toggle_birdview, "camera disabled, birdview disabled, tracking lit", 0},
        {&PlayerControlsModel::toggle_tracking_dialog, "camera, birdview, tracking", 0},
        {&PlayerControlsModel::toggle_camera_dialog, "camera lit, birdview disabled, tracking disabled", 0},
        {&PlayerControlsModel::toggle_tracking_dialog, "camera lit, birdview disabled, tracking disabled", 0},
        {&PlayerControlsModel::toggle_camera_dialog, "camera, birdview, tracking", 0},
        {&PlayerControlsModel::toggle_birdview, "camera disabled, birdview lit, tracking disabled", 1},
        {&PlayerControlsModel::toggle_camera_dialog, "camera disabled, birdview lit, tracking disabled", 1},
        {&PlayerControlsModel::toggle_birdview, "camera, birdview, tracking", 2},
    };
    for (std::size_t i = 0; i < presses.size(); ++i) {
        SCOPED_TRACE(i);
        // A new counter for each press, so a change published by an earlier press cannot satisfy
        // this one.
        changes_t changed(panel);
        (panel.*presses[i].press)();
        EXPECT_EQ(buttons(panel), presses[i].expected);
        const auto events = view().events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "toggle birdview"), presses[i].birdview_toggles);
        // Only a press that alters the text must publish; a refused press repeats the previous row
        // and demands nothing. The first row is compared with "" and so always counts as altered.
        // The std::string makes this a comparison of text and not of pointers.
        if (std::string(presses[i].expected) != (i ? presses[i - 1].expected : ""))
            EXPECT_GE(changed.count, 1) << "a change the panel shows is published";
    }
    // The buttons show what the panel derives; this checks that the player's own flags are back to
    // closed as well.
    EXPECT_FALSE(player->is_camera_dialog_shown());
    EXPECT_FALSE(player->is_tracking_dialog_shown());
}

TEST_F(PlayerControls, TheJumpsAndPlayGoToTheSessionPlayer) {
    // Set before opening, and large enough that jumps of up to 10 from position 50 stay inside it.
    clocks.available = 100;
    open_panel();
    // Two rounds cover both directions, from the starting state to the other and back.
    for (int i = 0; i < 2; ++i) {
        const bool playing = player->is_playing();
        panel.toggle_play();
        EXPECT_NE(player->session_player()->is_playing(), playing);
        // The glyph shows what a press would do next, so if it was playing before the toggle, the
        // play glyph is now expected.
        EXPECT_EQ(panel.play_glyph(),
                  QString(QChar(playing ? PlayerControlsModel::play : PlayerControlsModel::pause)))
            << "as soon as it is published";
    }

    struct case_t {
        void (PlayerControlsModel::*press)();
        float from, by;
        bool playing;
    };
    const std::vector<case_t> cases = {
        {&PlayerControlsModel::rewind10, 50, -10, true},
        {&PlayerControlsModel::rewind5, 50, -5, false},
        {&PlayerControlsModel::forward5, 50, 5, true},
        {&PlayerControlsModel::forward10, 50, 10, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.from) + " " + std::to_string(test.by));
        player->session_player()->seekTo(test.from, true);
        if (test.playing)
            player->session_player()->play();
        else
            player->session_player()->pause();
        // Taken after the seek to the starting position, so its last entry is that seek and the
        // jump's own seek can be told apart from it.
        const auto before = seeks(clocks.last());
        (panel.*test.press)();
        const auto made = seeks(clocks.last());
        // Exactly one seek per jump. This is an assertion that stops the test, because the lines
        // below read the last entry.
        ASSERT_EQ(made.size(), before.size() + 1);
        // The difference of the two recorded seeks is compared, not an absolute position: rewind10
        // from 50 must land 10 before the seek that led there.
        EXPECT_NEAR(made.back().seconds - before.back().seconds, test.by, 0.001) << "from its own position";
        EXPECT_FALSE(made.back().cached);
        EXPECT_EQ(player->session_player()->is_playing(), test.playing) << "a jump keeps playing or pausing";
    }
    // Before the start the session player decides where it lands.
    player->session_player()->seekTo(4, false);
    // 4 - 10 would be -6. Only an upper bound is checked, so the test does not fix the exact
    // landing point.
    panel.rewind10();
    EXPECT_LT(seeks(clocks.last()).back().seconds, 1.0f);
}

TEST_F(PlayerControls, TheLabelsShowPositionAndDurationAsHoursMinutesSeconds) {
    auto manifest = six_views();
    // 3725 = 1 * 3600 + 2 * 60 + 5, which is the 01:02:05 expected below.
    manifest.duration_seconds = 3725;
    open(manifest);
    panel.set_player(player);
    show(0);
    EXPECT_EQ(panel.duration_label(), "00:00:00") << "not yet reported";
    changes_t changed(panel);
    player->session_player()->seekTo(754.6f, false);
    EXPECT_GE(changed.count, 1) << "the timing's change is published";
    EXPECT_EQ(panel.duration_label(), "01:02:05");
    // Compared with the label of the timing's own position and not with a literal, so the test
    // does not depend on where the seek to 754.6 lands or how it is rounded.
    EXPECT_EQ(panel.position_label(), PlayerTiming::time_label(player->timing().position));
}

TEST_F(PlayerControls, WithoutAnOpenPlayerItShowsNothingAndDoesNothing) {
    open_panel();
    view().calibrated = true;
    store->close_recording();
    // Closing takes effect through the queue, so the clock has to move before the store's player
    // is gone.
    queue.advance(1s);
    ASSERT_FALSE(store->player());
    // Objects released with deleteLater go only when their DeferredDelete event is delivered. No
    // event loop runs here, so it is delivered by hand; the null receiver means every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel.player()) << "the model went";
    EXPECT_EQ(buttons(panel), "tracking disabled");
    // Empty, unlike the "00:00:00" that the duration shows for an open player that has not
    // reported yet.
    EXPECT_EQ(panel.position_label(), "");
    // Every action is pressed with no player set. There is nothing to compare afterwards: getting
    // through the loop without a crash is the check.
    for (const auto press :
         {&PlayerControlsModel::rewind10, &PlayerControlsModel::rewind5, &PlayerControlsModel::toggle_play,
          &PlayerControlsModel::forward5, &PlayerControlsModel::forward10,
          &PlayerControlsModel::toggle_camera_dialog, &PlayerControlsModel::toggle_birdview,
          &PlayerControlsModel::toggle_tracking_dialog})
        (panel.*press)();
    QObject other;
    panel.set_player_object(&other);
    EXPECT_FALSE(panel.player()) << "only a Player counts";
}

} // namespace
