// The session player's refresh, audio output, mirroring, capture targets and gestures, over a
// fake player view and clocks whose video players are scripted.

#include "Classes/SessionPlayer.hpp"

#include "src/Classes/audio_streams.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fakes.hpp"
#include "src/Classes/session_fixture.hpp"
#include "src/Classes/tracking_samples.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::schemas::local_recording_t;
using korvane::schemas::uuid_t;
using korvane::test::loopback_server;
using korvane::test::player_clocks_t;
using korvane::test::player_views_t;

// rfind with position 0 can match only at the start, so an event is counted whatever details
// follow the prefix.
std::size_t count_of(const std::vector<std::string>& events, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const std::string& event) { return event.rfind(prefix, 0) == 0; }));
}

// A target that can be registered and compared but not drawn to: beginning a render scope throws,
// so a test that draws by accident shows it.
my_vulkan::helpers::render_target_t target() {
    return my_vulkan::helpers::render_target_t(
        [](VkRect2D) -> my_vulkan::helpers::render_scope_t {
            throw std::logic_error("not drawn in this test");
        },
        [](auto, auto) {}, VkExtent2D{64, 36}, 1, false, {1.0f, 1.0f});
}

// Players are built on fakes that record what reaches them: views, clocks, audio outputs and the
// external monitor. A test changes the fakes' state, calls prepareRendering and compares the
// answer and the records. view() and video() mean the ones made last, so they follow the newest
// player when a test makes several.
class SessionRefresh : public ::testing::Test {
protected:
    std::unique_ptr<SessionPlayer> make(local_recording_t recording = korvane::test::fixture_manifest()) {
        auto config = views.config(nullptr, clocks.factory());
        config.audio_output_factory = outputs.factory();
        config.external_monitor = monitor;
        return std::make_unique<SessionPlayer>(std::move(config), QRectF(), std::move(recording),
                                               std::nullopt, SessionPlayer::subscription_factory_t());
    }
    korvane::test::fake_player_view_t& view() { return views.last(); }
    bridge_test::script_t& video() { return clocks.last(); }

    player_views_t views;
    player_clocks_t clocks;
    korvane::test::recorded_audio_outputs_t outputs;
    // Shared with the player's configuration, so its counts and callbacks can still be read after
    // the player is destroyed.
    std::shared_ptr<korvane::test::recorded_monitor_t> monitor =
        std::make_shared<korvane::test::recorded_monitor_t>();
};

// The answer is no in one row only: playing, synchronised, not buffering, not faded and without a
// complete picture. Changing one of the first four conditions, or having the picture, turns it to
// yes.
TEST_F(SessionRefresh, TheAnswerDrawsNewPicturesAndKeepsStalledPicturesLive) {
    struct case_t {
        const char* name;
        bool playing;
        bool buffering;
        bool sync;
        bool faded;
        bool picture; // the view has a picture of every stream
        // What prepareRendering has to return.
        bool answer;
    };
    const std::vector<case_t> cases{
        {"paused, no picture", false, false, true, false, false, true},
        {"playing, no picture, synchronised", true, false, true, false, false, false},
        {"playing, no picture, free", true, false, false, false, false, true},
        {"playing, a picture", true, false, true, false, true, true},
        {"buffering, no picture", true, true, true, false, false, true},
        {"faded out, no picture", true, false, true, true, false, true},
    };
    clocks.available = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = make();
        player->setViewIndex(0, false, false);
        // The other rows need no play(): a player with a view runs from the start.
        if (!c.playing)
            player->pause();
        video().set_buffering(c.buffering);
        view().options().syncScreenUpdate = c.sync;
        view().faded = c.faded;
        view().complete = c.picture;
        // Choosing the view and pausing leave records of their own; dropping them makes the counts
        // below belong to a single refresh.
        view().clear();
        video().forget();
        EXPECT_EQ(player->prepareRendering(1.0, 0.5), c.answer);
        const auto events = view().events();
        // A picture or a faded one: the overlays follow the clock.
        EXPECT_EQ(count_of(events, "tracking frame"), c.picture || c.faded ? 1u : 0u);
        // While faded the clock keeps the time by itself and asks the video player for nothing.
        EXPECT_EQ(count_of(video().log(), "step"), c.faded ? 0u : 1u);
        // While buffering there may be no tracking frame, so that row is let through.
        EXPECT_TRUE(player->getCurrentTrackingDataFrame() || c.buffering);
        if (c.faded) {
            EXPECT_EQ(count_of(events, "consume"), 0u) << "a suspended clock has no pictures";
            EXPECT_GT(player->position(), 0.0f);
            const float before = player->position();
            // The clock moves on by the half second of the refresh, although the video player is
            // not asked to step.
            EXPECT_TRUE(player->prepareRendering(1.5, 0.5));
            EXPECT_NEAR(player->position(), before + 0.5f, 1e-3);
            view().faded = false;
            player->prepareRendering(2.0, 0.1);
            // The log was emptied before the faded refreshes and they added no step, so this one
            // comes from the refresh after the picture faded back in.
            EXPECT_EQ(count_of(video().log(), "step"), 1u);
        }
    }
}

TEST_F(SessionRefresh, ARefreshWhileThePlayerIsBusyAnswersNoAtOnce) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    view().complete = true;
    // A second display link refreshes while the first is inside the player.
    std::optional<bool> inner;
    // The direct connection runs this inside the outer prepareRendering, on its thread, while the
    // player is still busy.
    QObject::connect(
        player.get(), &SessionPlayer::willPrepareRendering, player.get(),
        [&] {
            // Should the inner refresh emit the signal as well, it returns here instead of
            // starting yet another thread.
            if (inner)
                return;
            // Set before the thread starts, for the guard above. Starting from true also means
            // that the false expected below must come from the inner refresh.
            inner = true;
            std::thread other([&] { inner = player->prepareRendering(5.0, 0.1); });
            // Joining inside the handler turns waiting into a deadlock: the outer refresh cannot
            // end before the inner one has answered.
            other.join();
        },
        Qt::DirectConnection);
    EXPECT_TRUE(player->prepareRendering(1.0, 0.1));
    ASSERT_TRUE(inner);
    EXPECT_FALSE(*inner);
    // Only the outer refresh took pictures from the clock.
    EXPECT_EQ(count_of(view().events(), "consume"), 1u);
}

// A remote session waits for video until the view has a picture of every stream, then becomes
// ready. A local one is ready before that and stays so.
TEST_F(SessionRefresh, TheFirstPictureOfARemoteSessionEndsItsLoading) {
    struct case_t {
        bool remote;
        qint64 before;
    };
    clocks.available = 60;
    for (const auto& c :
         std::vector<case_t>{{true, SessionPlayer::waiting_for_video}, {false, SessionPlayer::ready}}) {
        SCOPED_TRACE(c.remote);
        auto player = make();
        // Nothing answers there: only the connection's kind counts.
        player->connect(loopback_server(1, c.remote));
        player->setViewIndex(0, false, false);
        view().complete = false;
        player->prepareRendering(1.0, 0.1);
        EXPECT_EQ(player->loading_state(), c.before);
        view().complete = true;
        player->prepareRendering(1.1, 0.1);
        EXPECT_EQ(player->loading_state(), SessionPlayer::ready);
    }
}

// "ball" has no players and is passed over, so "a" is chosen, being ahead of "b". The automatic
// choice happens once and must not overwrite what the user selects later.
TEST_F(SessionRefresh, TheFirstStreamWithPlayersIsSelectedOnceAndTheUsersChoiceStays) {
    auto recording = korvane::test::fixture_manifest();
    for (const auto& [name, players] :
         std::vector<std::pair<std::string, bool>>{{"ball", false}, {"a", true}, {"b", true}}) {
        auto stream = bridge_test::stream(name, name, players);
        // The list grows with each stream, so the ids differ. The number supplies the last
        // character of the id, which works while the list has fewer than ten entries.
        stream.id =
            uuid_t("6f1c2a3e-0000-4000-8000-0000000000e" + std::to_string(recording.tracking_streams.size()));
        recording.tracking_streams.push_back(stream);
    }
    clocks.available = 60;
    auto player = make(recording);
    player->setViewIndex(0, false, false);
    // Both spies start after the view is chosen and count only what the refreshes and the user's
    // selection cause.
    QSignalSpy selected(player.get(), &SessionPlayer::selectedTracksForPlayersChanged);
    QSignalSpy frames(player.get(), &SessionPlayer::currentTrackingDataFrameChanged);
    player->prepareRendering(1.0, 0.1);
    EXPECT_EQ(player->selectedTracksForPlayers(), QStringList{"a"});
    player->prepareRendering(1.1, 0.1);
    EXPECT_EQ(selected.count(), 1);
    // The frame signal comes with both refreshes, unlike the selection signal.
    EXPECT_EQ(frames.count(), 2);
    ASSERT_TRUE(player->getCurrentTrackingDataFrame());
    EXPECT_TRUE(player->hasPlayerTracking());

    player->setSelectedTracksForPlayers({"b"});
    player->prepareRendering(1.2, 0.1);
    EXPECT_EQ(player->selectedTracksForPlayers(), QStringList{"b"});
    // The second change is the user's own; the refresh after it added none.
    EXPECT_EQ(selected.count(), 2);
}

// An output is made by a refresh once the clock knows its audio format. A new rate or the end of
// the audio stream releases it at once, and the next refresh makes another only if there is audio
// again.
TEST_F(SessionRefresh, AudioStartsWithTheClocksFormatAndRateAndARateChangeRemakesIt) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    player->prepareRendering(1.0, 0.1);
    EXPECT_TRUE(outputs.records().empty()) << "no audio stream: no output";

    // The list without audio, kept to show that audio is added to the view's streams and later
    // taken away alone.
    const auto view_downloads = player->getDataSource()->download_streams();
    player->setAudioStreamIndex(0);
    EXPECT_EQ(player->playingAudioStream(), std::optional<std::string>("audio"));
    auto with_audio = view_downloads;
    with_audio.push_back("audio");
    EXPECT_EQ(player->getDataSource()->download_streams(), with_audio);
    // The decoded audio of the stream, as the downloads would bring it.
    auto sine = bridge_test::long_sine_stream();
    // The clock made last is the one this player runs on, so audio set here is what its refreshes
    // find.
    Replayer& clock = *clocks.made->back().clock;
    clock.setAudioStream(sine.provider());
    clock.play();
    // The format turns up some time after play(); a refresh before that would have nothing to
    // start an output with.
    ASSERT_TRUE(korvane::test::eventually_with_events([&] { return clock.audioFormat().has_value(); }));
    player->prepareRendering(1.1, 0.1);
    player->prepareRendering(1.2, 0.1);
    auto made = outputs.records();
    // Two refreshes, one output and one start: an output that runs is left alone.
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0].starts.size(), 1u);
    EXPECT_EQ(made[0].starts[0].format, *clock.audioFormat());
    EXPECT_EQ(made[0].starts[0].format.sample_rate, 48000.0f);
    EXPECT_EQ(made[0].starts[0].rate, 1.0f);

    player->set_rate(2.0f);
    // The records were copied into this variable, so they are fetched again after each step. The
    // old output is already stopped here, before any refresh.
    made = outputs.records();
    EXPECT_EQ(made[0].stops, 1);
    EXPECT_TRUE(made[0].released);
    clock.play();
    // The format has to be there again before the refresh that makes the second output.
    ASSERT_TRUE(korvane::test::eventually_with_events([&] { return clock.audioFormat().has_value(); }));
    player->prepareRendering(1.3, 0.1);
    made = outputs.records();
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(made[1].starts.size(), 1u);
    EXPECT_EQ(made[1].starts[0].rate, 2.0f);

    // A negative index means no audio stream: the output goes, the clock loses its format and the
    // download list shrinks back.
    player->setAudioStreamIndex(-1);
    made = outputs.records();
    EXPECT_TRUE(made[1].released);
    EXPECT_FALSE(player->playingAudioStream());
    EXPECT_FALSE(clock.audioFormat());
    EXPECT_EQ(player->getDataSource()->download_streams(), view_downloads) << "the view's streams stay";
    player->prepareRendering(1.4, 0.1);
    // The refresh without an audio stream made no third output.
    EXPECT_EQ(outputs.records().size(), 2u);
    // An index past the streams stops as well.
    player->setAudioStreamIndex(0);
    // Index 0 is chosen first so that there is a stream for the index past the end to stop.
    player->setAudioStreamIndex(1);
    EXPECT_FALSE(player->playingAudioStream());
}

// Enabling mirroring only notes the wish; the first refresh with a frame registers with the
// monitor. From then on the monitor's callbacks add and remove capture targets, which the player
// keeps itself so that they outlive a view switch.
TEST_F(SessionRefresh, MirroringRegistersOnceAndTheScreensTargetsAreKept) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    player->setMirroringEnabled(false);
    EXPECT_EQ(monitor->removal_count(), 0) << "no registration: nothing to end";
    player->setMirroringEnabled(true);
    player->setMirroringEnabled(true);
    EXPECT_EQ(monitor->registration_count(), 0) << "registered by a refresh with a frame";
    player->prepareRendering(1.0, 0.1);
    player->prepareRendering(1.1, 0.1);
    // The second refresh finds the registration in place and does not repeat it.
    EXPECT_EQ(monitor->registration_count(), 1);

    QSignalSpy targets(player.get(), &SessionPlayer::captureTargetsChanged);
    // Copies of the callbacks, which the test can still call once the player is gone.
    const auto [add, destroyed] = monitor->callbacks();
    ASSERT_TRUE(add && destroyed);
    const auto first = target();
    const auto second = target();
    testing::internal::CaptureStderr();
    add(first);
    // From here on the view cannot take a target, so the second one goes into the player's list
    // only.
    view().has_view = false;
    add(second);
    destroyed(first);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("getting add render target callback in session player"), std::string::npos);
    EXPECT_NE(log.find("adding capture target"), std::string::npos);
    EXPECT_NE(log.find("removing capture target"), std::string::npos);
    // Two additions and one removal; the signal comes for the target that the view did not get as
    // well.
    EXPECT_EQ(targets.count(), 3);
    // Without a view the target waits for the next view switch.
    EXPECT_EQ(count_of(view().events(), "add target"), 1u);
    EXPECT_EQ(count_of(view().events(), "remove target"), 1u);
    const auto kept = player->getCaptureTargets();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].same_target(second));
    view().clear();
    // Choosing the view again hands it the target that was kept; the records were emptied just
    // before, so the one event is that target.
    player->setViewIndex(0, false, false);
    EXPECT_EQ(count_of(view().events(), "add target"), 1u);

    player->setMirroringEnabled(false);
    // The second call finds no registration left to end, so the monitor sees one removal.
    player->setMirroringEnabled(false);
    EXPECT_EQ(monitor->removal_count(), 1);
    // A screen that reports after the player went finds nothing to call.
    player.reset();
    // Neither call may reach into the destroyed player, whether the target had been removed, as
    // the first, or was still kept, as the second.
    add(first);
    destroyed(second);
}

// A pan overrules following only while the player is paused; the same gesture during playback
// changes nothing.
TEST_F(SessionRefresh, GesturesReachTheDelegateAndAPanOnAPausedPictureStopsFollowing) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    player->onBeginPanInPlayerView();
    EXPECT_FALSE(view().options().autoFollowOverruled) << "playing";
    player->pause();
    player->onBeginPanInPlayerView();
    EXPECT_TRUE(view().options().autoFollowOverruled);
    QSignalSpy taps(player.get(), &SessionPlayer::twoFingerTapEventInSessionPlayer);
    player->onTwoFingerTapInPlayerView();
    EXPECT_EQ(taps.count(), 1);
    EXPECT_FALSE(player->isBirdviewVisible());
    // The player passes on what its view says and keeps no state of its own here.
    view().birdview = true;
    EXPECT_TRUE(player->isBirdviewVisible());
}

// The steps that need no lock run beside a refresh; the clock and the view go only after it.
TEST_F(SessionRefresh, DestroyWaitsForARunningRefreshToEnd) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    view().complete = true;
    // Taken before destroy(), which removes the view; the journal can still be read afterwards.
    const auto journal = view().journal();
    // Atomic because the refresh thread writes these flags while the test's thread reads them.
    std::atomic<bool> inside{false};
    std::atomic<bool> saw_destroyed{false};
    std::atomic<bool> left{false};
    QObject::connect(
        player.get(), &SessionPlayer::willPrepareRendering, player.get(),
        [&] {
            inside = true;
            // destroy() must announce its state before it waits for the refresh. If it did so only
            // afterwards, both sides would wait for each other; the limit of five seconds ends
            // that and lets the test fail.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (player->loading_state() != SessionPlayer::destroyed &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw_destroyed = player->loading_state() == SessionPlayer::destroyed;
            // Leaves a destroy() that does not wait enough time to return early, which the check
            // of this flag would then show.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = true;
        },
        Qt::DirectConnection);
    std::thread refresh([&] { player->prepareRendering(1.0, 0.1); });
    // destroy() may be called only once the refresh is inside the player; otherwise there would be
    // nothing for it to wait for.
    while (!inside)
        std::this_thread::yield();
    player->destroy();
    EXPECT_TRUE(left) << "destroy returned while the refresh was still inside";
    refresh.join();
    EXPECT_TRUE(saw_destroyed) << "the loading state is set before destroy waits";
    const auto events = journal->read();
    const auto consumed = std::find_if(events.begin(), events.end(), [](const std::string& event) {
        return event.rfind("consume", 0) == 0;
    });
    // Without a match the iterator is the end and the comparison of positions below would mean
    // nothing.
    ASSERT_NE(consumed, events.end());
    EXPECT_EQ(events.back(), "destroy");
    // The refresh still used the view after destroy() had begun, and the view went only after
    // that.
    EXPECT_LT(consumed - events.begin(), std::find(events.begin(), events.end(), "destroy") - events.begin());
}

TEST_F(SessionRefresh, DestroyLeavesNothingToRunAndARefreshAfterItNothingToReach) {
    clocks.available = 60;
    auto player = make();
    player->setViewIndex(0, false, false);
    player->setMirroringEnabled(true);
    player->prepareRendering(1.0, 0.1);
    const auto journal = view().journal();
    bool ran = false;
    // No events run between this and destroy(), so the task is still waiting when the player is
    // taken down.
    player->dispatch_concurrent_task([&](SessionPlayer*) { ran = true; });
    QSignalSpy loading(player.get(), &SessionPlayer::loading_stateChanged);
    player->destroy();
    EXPECT_EQ(player->loading_state(), SessionPlayer::destroyed);
    EXPECT_EQ(loading.count(), 1);
    // The refresh above had registered with the monitor, and destroy() ends that registration
    // itself.
    EXPECT_EQ(monitor->removal_count(), 1);
    EXPECT_FALSE(player->getGLPlayerView());
    EXPECT_FALSE(player->getDataSource());
    const auto events = journal->read();
    // Guards the index below, as size() is unsigned and taking 2 from a smaller value would wrap
    // round.
    ASSERT_GE(events.size(), 2u);
    // The view is suspended first and destroyed last.
    EXPECT_EQ(events[events.size() - 2], "suspend");
    EXPECT_EQ(events.back(), "destroy");
    // Runs the event loop long enough for a task that had survived to show itself.
    korvane::test::run_events_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
    // What the user interface may still ask finds nothing.
    player->prepareRendering(2.0, 0.1);
    // Read after destroy() as the value that seeking to 5 and playing from 1 must leave unchanged.
    const float position = player->position();
    player->play();
    player->seekTo(5, false);
    player->playFrom(1);
    player->set_rate(0.5f);
    player->pause();
    EXPECT_EQ(player->position(), position) << "transport after destroy does nothing";
    // These would normally need the clock, the view or the data source, which are gone; the calls
    // have to return without them.
    player->setAudioStreamIndex(0);
    player->setViewIndex(0, false, false);
    player->connect(loopback_server(1, false));
    testing::internal::CaptureStderr();
    // The first destroy() has already taken the clock down, so neither a second one nor the
    // destructor may log its end again. The destructor still logs its own line.
    player->destroy();
    player.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Replayer destroying"), std::string::npos) << log;
    EXPECT_NE(log.find("deallocating"), std::string::npos) << log;
}

} // namespace
