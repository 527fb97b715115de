// The live player's refresh over a scripted decoder, with display times, steps and clocks the
// test gives: the decoder's build and rebuild, lag, health, stalls, the resolution switch and
// teardown. The metadata come from the test site server.

#include "Classes/LivePlayer.hpp"

#include "src/Classes/live_fixture.hpp"
#include "src/Classes/qt_wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::schemas::uuid_t;
using korvane::test::eventually_with_events;
using korvane::test::fixture_recording_id;
using korvane::test::fixture_view_id;
using korvane::test::live_views_t;
using korvane::test::loopback_server;
using korvane::test::scripted_decoder_t;
using korvane::test::scripted_site_t;
using korvane::test::site_server_t;
using system_time_t = LivePlayer::system_time_t;

constexpr double frame_step = 0.02;

// Holds a single player that knows no server until connect() reports one. Tests about what happens
// before or during the decoder's build leave connect() out or do its steps themselves.
class LiveRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the request log before the player exists, so that connect() can count its six
        // requests from zero.
        server.reset();
        player =
            std::make_unique<LivePlayer>(views.config(), QRectF(0, 0, 640, 360), site.factory(),
                                         uuid_t(fixture_view_id), uuid_t(korvane::test::live_stream_id),
                                         uuid_t(fixture_recording_id), false, LivePlayer::ptz_t{0, 0, 1}, 0);
    }
    void TearDown() override {
        // Some tests destroy the player themselves. The second call here relies on destroy() doing
        // its work only once.
        if (player)
            player->destroy();
    }

    // Connected, with every piece of metadata in.
    void connect() {
        site.report(loopback_server(server.port(), false));
        ASSERT_TRUE(eventually_with_events([&] { return korvane::test::api_paths(server).size() >= 6; }));
        ASSERT_TRUE(eventually_with_events([&] {
            // The refreshes build the decoder as soon as the metadata are complete. They repeat
            // the same display time and leave the clocks alone, so a test starts from known times
            // however long the loading took.
            if (!player->prepareRendering(now, frame_step) && !player->hasDecoder())
                return false;
            return true;
        }));
    }
    // One refresh at the current display time; the clocks move with it.
    bool refresh(double step = frame_step) {
        // The step moves display time, both scripted clocks and the player's own step together. A
        // larger step therefore stands for a late refresh as well as for time passing.
        now += step;
        views.clocks.advance(std::chrono::microseconds(static_cast<long long>(step * 1e6)));
        return player->prepareRendering(now, step);
    }
    // Gives the newest decoder. A test that goes on checking an old one after a rebuild has to
    // keep its own reference.
    scripted_decoder_t& decoder() { return *views.decoders.last(); }
    // A frame set at the system clock's time, new on every stream.
    void push_new_set() {
        decoder().push(views.clocks.system(), next_tick, 1800);
        next_tick += 1800;
    }

    site_server_t& server = korvane::test::shared_site_server();
    scripted_site_t site;
    live_views_t views;
    std::unique_ptr<LivePlayer> player;
    double now = 100;
    long long next_tick = 0;
};

TEST_F(LiveRefresh, TheDecoderIsBuiltAtTheFirstRefreshWithCompleteMetadataAndTheViewPreparedForIt) {
    // No server has been reported yet, so the refresh answers no and must not build anything.
    EXPECT_FALSE(player->prepareRendering(now, frame_step));
    EXPECT_EQ(views.decoders.count(), 0u);
    connect();
    ASSERT_EQ(views.decoders.count(), 1u);
    const auto& metadata = views.decoders.state->metadata.front();
    EXPECT_EQ(metadata.view.id, uuid_t(fixture_view_id));
    EXPECT_EQ(metadata.server_config, loopback_server(server.port(), false));
    EXPECT_EQ(metadata.num_video_streams(), 2u);
    refresh();
    EXPECT_EQ(views.last().numStreams(), 2u);
    // Noted before the refresh, which moves the clock on by 20 ms. The view must get the time of
    // the frame set, not that of the refresh.
    const auto pushed = views.clocks.system();
    push_new_set();
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(player->isVideoReady());
    const auto events = views.last().events();
    EXPECT_NE(std::find(events.begin(), events.end(), "prepare Main view"), events.end());
    // The fixture's view has no field calibration: the aspect stays free.
    for (const auto& event : events)
        EXPECT_EQ(event.rfind("aspect", 0), std::string::npos) << event;
    // Frame sets go to the view at their time since the recording's start (12:00 UTC).
    const auto since_start = pushed - *player->recordingStartTime();
    const double seconds = std::chrono::duration<double>(since_start).count();
    char expected[64];
    // The time is cut to whole milliseconds, not rounded: 12.3459 s becomes 12345.9, then 12345,
    // and prints as 12.345. The format alone would give 12.346.
    std::snprintf(expected, sizeof expected, "consume 2 at %.3f", std::trunc(seconds * 1000) / 1000);
    EXPECT_EQ(events.back(), expected);
}

TEST_F(LiveRefresh, APerspectiveViewFixesTheAspectAtEveryBuild) {
    auto view = nlohmann::json::parse(
        R"({"id": ")" + fixture_view_id +
        R"(", "name": "Main view", "streams": ["cam0", "cam1"], "preview_stream": "cam0",
                                         "perspective": {"fx": 1000, "fy": 1000}})");
    // The answer has to be scripted before connect(), which is when the view is fetched.
    server.script(nlohmann::json{{"path", "/api/v2/views/" + fixture_view_id}, {"body", view.dump()}}.dump());
    connect();
    const auto events = views.last().events();
    // The journal writes four decimals: 16 / 9 = 1.7778.
    EXPECT_NE(std::find(events.begin(), events.end(), "aspect 1.7778"), events.end());
}

TEST_F(LiveRefresh, WithoutAServerARunningDecoderGoesOnAndNothingIsAsked) {
    connect();
    push_new_set();
    EXPECT_TRUE(refresh());
    // Counted before the server goes away, so that any request made afterwards shows as a
    // difference.
    const auto asked = korvane::test::api_paths(server).size();
    site.report(std::nullopt);
    EXPECT_FALSE(player->currentServer());
    EXPECT_FALSE(player->hasColorCorrectionSource());
    push_new_set();
    EXPECT_TRUE(refresh());
    EXPECT_EQ(views.decoders.count(), 1u);
    EXPECT_EQ(decoder().stops, 0);
    // Requests would go out through the event loop, so it runs in real time before the count is
    // compared.
    korvane::test::run_events_for(300ms);
    EXPECT_EQ(korvane::test::api_paths(server).size(), asked);
}

TEST_F(LiveRefresh, AFailingBuildIsLoggedAndTriedAgainAfterAPause) {
    // The steps of connect() are written out here: its loop refreshes until a decoder exists,
    // which would use up the first failure and never end.
    views.decoders.state->fail = true;
    site.report(loopback_server(server.port(), false));
    ASSERT_TRUE(eventually_with_events([&] { return korvane::test::api_paths(server).size() >= 6; }));
    // Requests are logged before their answers are stored, so the last metadata get some time to
    // arrive. Otherwise the first refresh might have nothing to build from.
    korvane::test::run_events_for(200ms);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refresh());
    // Only 0.1 s after the failure, so this refresh falls into the pause. It must not try again,
    // hence the check below that the message appears once.
    EXPECT_FALSE(refresh(0.1));
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_NE(first.find("LiveView: live decoder instantiation failed: no relay for the view"),
              std::string::npos);
    EXPECT_EQ(first.find("instantiation failed", first.find("instantiation failed") + 1), std::string::npos);
    views.decoders.state->fail = false;
    // By now 0.1 + 0.45 = 0.55 s have passed since the failure, and the pause is over.
    refresh(0.45);
    EXPECT_EQ(views.decoders.count(), 1u);
}

TEST_F(LiveRefresh, BeforeFiftyLagsTheLagIsTheRawOnePlusTheMarginPublishedEveryHalfSecond) {
    connect();
    auto& d = decoder();
    const auto base = views.clocks.system();
    {
        // The decoder's times are read and written under its mutex. The block releases it before
        // the refresh makes the player ask the decoder.
        std::lock_guard lock(d.mutex);
        d.last = base;
        d.head = base + 320'400us;
    }
    refresh(0.0204);
    // 320.4 ms ahead, less the 20.4 ms step: 300 ms.
    EXPECT_TRUE(player->isTimingAvailable());
    // The margin is 50 ms: a raw lag of 0.3 s is published as 0.35 s. The published clock offset
    // has the opposite sign to the one the decoder is asked with: -0.05 s here, +50000 us there.
    EXPECT_DOUBLE_EQ(player->lag_seconds(), 0.35);
    EXPECT_DOUBLE_EQ(player->smoothed_lag_seconds(), 0.3);
    EXPECT_DOUBLE_EQ(player->clock_offset_seconds(), -0.05);
    {
        std::lock_guard lock(d.mutex);
        d.head = base + 500'000us;
        ASSERT_FALSE(d.asked.empty());
        EXPECT_EQ(d.asked.back().step, 20400us);
        EXPECT_FALSE(d.asked.back().block);
        EXPECT_EQ(d.asked.back().offset, 50000us);
    }
    refresh(0.2);
    EXPECT_DOUBLE_EQ(player->lag_seconds(), 0.35) << "published again before half a second";
    refresh(0.31);
    // The refreshes since the first publication add up to 0.2 + 0.31 = 0.51 s. The new lag is 500
    // ms ahead less the 310 ms step, 190 ms, plus the margin of 50 ms.
    EXPECT_DOUBLE_EQ(player->lag_seconds(), 0.24);
}

TEST_F(LiveRefresh, AfterFiftyLagsTheOffsetFollowsTheSmallestAndSkewedClocksSaturate) {
    connect();
    auto& d = decoder();
    const auto base = views.clocks.system();
    for (int i = 0; i < 60; ++i) {
        {
            std::lock_guard lock(d.mutex);
            d.last = base;
            // Less the 20 ms step, every refresh sees a lag of exactly 1 s.
            d.head = base + 1'020'000us;
        }
        refresh(0.02);
    }
    // The smoothed minimum of 1 s moves toward it with a time constant of 1 s.
    {
        std::lock_guard lock(d.mutex);
        // Only about ten refreshes, 0.2 s, come after the first fifty. Against a time constant of
        // 1 s the offset has gone just part of the way, so it lies between 0 and -1 s.
        EXPECT_LT(d.asked.back().offset, 0us);
        EXPECT_GT(d.asked.back().offset, -1000000us);
    }
    {
        std::lock_guard lock(d.mutex);
        // The two times are chosen so that their difference does not fit: 2^62 + 6 less -2^62 is
        // 2^63 + 6, seven more than the largest 64-bit value. A plain subtraction would overflow;
        // the player has to stop at the limit.
        d.last = system_time_t(system_time_t::duration(std::numeric_limits<long long>::min() / 2));
        d.head = system_time_t(system_time_t::duration(std::numeric_limits<long long>::max() / 2 + 7));
    }
    for (int i = 0; i < 60; ++i)
        refresh(0.02);
    EXPECT_TRUE(std::isfinite(player->lag_seconds()));
    // The limit of 2^63 - 1 microseconds is about 9.22e12 s. A wrapped difference would be
    // negative and fail here.
    EXPECT_GT(player->lag_seconds(), 9e12);
    EXPECT_TRUE(std::isfinite(player->smoothed_lag_seconds()));
    EXPECT_TRUE(std::isfinite(player->clock_offset_seconds()));
}

TEST_F(LiveRefresh, HealthFollowsSilenceJumpsBacklogGapsAndCounters) {
    connect();
    auto& d = decoder();
    // Network data that arrived that long ago, sent 0.1 s before; decoded as soon as they came.
    const auto timed = [&](std::chrono::microseconds local_age) {
        my_rtsp::timing_t network;
        network.wall_time = views.clocks.system() - local_age;
        network.ntp_time = *network.wall_time - 100ms;
        my_rtsp::timing_t decoded;
        decoded.wall_time = network.wall_time;
        std::lock_guard lock(d.mutex);
        d.timings.assign(2, {network, decoded});
    };
    timed(10ms);
    push_new_set();
    refresh();
    ASSERT_TRUE(player->isVideoReady());
    EXPECT_FALSE(player->isSystemHealthAvailable()) << "available only 5 s after the first frame";
    // A refresh gap after frames were shown.
    refresh(0.2);
    // The step of 0.2 s is ten times the usual one and counts as a system issue.
    EXPECT_FALSE(player->isSystemHealthy());
    // 260 refreshes of 20 ms are 5.2 s. That passes both the 5 s before health becomes available
    // and the 3 s an issue lasts. Fresh timings each time keep the streams from looking silent.
    for (int i = 0; i < 260; ++i) {
        timed(10ms);
        push_new_set();
        refresh();
    }
    EXPECT_TRUE(player->isSystemHealthAvailable());
    EXPECT_TRUE(player->isNetworkHealthAvailable());
    EXPECT_TRUE(player->isSystemHealthy());
    EXPECT_TRUE(player->isNetworkHealthy());

    // Silence: the newest data on a stream are more than a second old.
    timed(1100ms);
    push_new_set();
    refresh();
    EXPECT_FALSE(player->isNetworkHealthy());
    EXPECT_TRUE(player->isSystemHealthy()) << "the decoded stage is as new as the network's";
    // 160 refreshes of 20 ms are 3.2 s, just past the three seconds an issue is remembered.
    for (int i = 0; i < 160; ++i) {
        timed(10ms);
        push_new_set();
        refresh();
    }
    EXPECT_TRUE(player->isNetworkHealthy()) << "three seconds after the last issue";

    // Dropped frames are a system issue; lost data a network one.
    d.frames_dropped = 3;
    d.network_issues = 2;
    push_new_set();
    refresh();
    EXPECT_FALSE(player->isSystemHealthy());
    EXPECT_FALSE(player->isNetworkHealthy());

    // A decoder without timings keeps network health unavailable.
    {
        std::lock_guard lock(d.mutex);
        d.timings.clear();
    }
    push_new_set();
    refresh();
    EXPECT_FALSE(player->isNetworkHealthAvailable());
    EXPECT_TRUE(player->isSystemHealthAvailable());
}

TEST_F(LiveRefresh, AStallOfFiveSecondsDropsTheDecoderAndTheNextRefreshBuildsAnother) {
    connect();
    // Kept as a reference because decoder() would give the new one after the rebuild.
    auto& first = decoder();
    {
        std::lock_guard lock(first.mutex);
        first.last = views.clocks.system();
        first.head = views.clocks.system();
    }
    push_new_set();
    refresh();
    EXPECT_TRUE(player->isTimingAvailable());
    testing::internal::CaptureStderr();
    // The same interval again and again: no stream moves on.
    for (int i = 0; i < 251 && player->hasDecoder(); ++i) {
        // push_new_set() has already moved next_tick on, so 1800 less is the interval pushed
        // before. Frames keep coming with newer clock times, yet they count as no progress.
        first.push(views.clocks.system(), next_tick - 1800, 1800);
        refresh();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("live player stalled, forcing reinit"), std::string::npos);
    EXPECT_FALSE(player->hasDecoder());
    EXPECT_FALSE(player->isTimingAvailable());
    // The dropped decoder may be stopped later than the refresh that let it go, so the stop is
    // waited for.
    EXPECT_TRUE(eventually_with_events([&] {
        std::lock_guard lock(first.mutex);
        return first.stops == 1;
    }));
    refresh();
    EXPECT_EQ(views.decoders.count(), 2u);
    // The new decoder has shown nothing yet, so the old one's frames no longer count.
    EXPECT_FALSE(player->isVideoReady());
}

TEST_F(LiveRefresh, TheViewIsPreparedAgainOnEveryRefreshWhileItsStreamCountDiffers) {
    // Set before connect(), since the decoder gets its stream count when it is built.
    views.decoders.state->streams = 3;
    connect();
    // Removes the preparation made while connecting, so only later ones are counted.
    views.last().clear();
    for (int i = 0; i < 3; ++i)
        refresh();
    // The fake view takes the decoder's count: it is prepared once.
    EXPECT_EQ(views.last().preparations().size(), 0u);
    // The view now stays at 2 streams against the decoder's 3. Preparing it never removes the
    // difference, so each of the three refreshes prepares it again.
    views.last().fixed_streams = 2;
    for (int i = 0; i < 3; ++i)
        refresh();
    EXPECT_EQ(views.last().preparations().size(), 3u);
}

TEST_F(LiveRefresh, TwoResolutionSwitchesStopTheSameDecoderTwiceAndOneFollowsTheStall) {
    connect();
    push_new_set();
    refresh();
    ASSERT_TRUE(player->isVideoReady());
    player->toggleResolution();
    player->toggleResolution();
    EXPECT_TRUE(player->isHighResolution());
    EXPECT_FALSE(player->isVideoReady());
    // Each switch stops the decoder but leaves it in place, so both stops land on the same one.
    EXPECT_EQ(decoder().stops, 2);
    // No frames are pushed any more, so the stall of 5 s drops the decoder within the 300
    // refreshes, which cover 6 s. The refresh after the loop builds a single new decoder, although
    // there were two switches.
    for (int i = 0; i < 300 && player->hasDecoder(); ++i)
        refresh();
    refresh();
    EXPECT_EQ(views.decoders.count(), 2u);
}

TEST_F(LiveRefresh, DestroyTwiceTearsDownOnceAndRefreshesAnswerNo) {
    connect();
    // The view goes with the teardown; its journal stays.
    const auto journal = views.last().journal();
    testing::internal::CaptureStderr();
    player->destroy();
    player->destroy();
    const std::string log = testing::internal::GetCapturedStderr();
    const auto count = [&](const std::string& line) {
        std::size_t n = 0;
        // Each search starts one character after the last match, so the loop counts every
        // occurrence and ends at npos.
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    // Both calls log their start, but only the first gets to the end. The view and the decoder
    // must likewise be torn down once.
    EXPECT_EQ(count("live player destroying"), 2u);
    EXPECT_EQ(count("live player destroyed"), 1u);
    const auto events = journal->read();
    EXPECT_EQ(std::count(events.begin(), events.end(), "destroy"), 1);
    EXPECT_EQ(decoder().stops, 1);
    EXPECT_FALSE(player->prepareRendering(now + 1, frame_step));
    // A server report may still come after the teardown. Nothing is asserted about it; the
    // destroyed player just has to survive it, and the further destroy() in TearDown.
    site.report(loopback_server(server.port(), false));
}

} // namespace
