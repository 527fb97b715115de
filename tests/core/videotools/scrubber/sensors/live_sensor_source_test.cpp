/*
 * Feeds tracking frames with known times and positions into a live sensor source and checks what
 * it answers for a requested time. Frames mostly go in directly through consume_frame, while a
 * fake relay counts connection starts and delivers or fails on demand. A fake clock supplies the
 * source's notion of now, but the waiting tests measure real time. Because lookups also discard
 * old frames, the order of the calls within a test matters. Several tests tell the lookup outcomes
 * apart by the trace text, since different outcomes can return the same empty result.
 */
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/live_sensor_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fake_relay.hpp"
#include "support/scratch_dir.hpp"
#include "utils/trace.hpp"

namespace {

using korvane::live_sensor_source_t;
using korvane::schemas::sensor_frame_t;
using namespace std::chrono_literals;

const korvane::schemas::uuid_t session("5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01");

using korvane::test::ms;

// Items "a" at x = t / 1000 and "b" at y = 1, or none.
sensor_frame_t frame(long long milliseconds, bool with_items = true,
                     std::optional<std::int64_t> utc = std::nullopt) {
    // Since x grows linearly with time, a correct interpolation is easy to predict: halfway
    // between 2000 and 3000 ms, x must be 2.5.
    sensor_frame_t f;
    f.timestamp = fixed_point_t<1000u, long long>(milliseconds);
    f.utc_milliseconds = utc;
    if (with_items) {
        korvane::schemas::sensor_item_t a;
        a.id = "a";
        a.metadata.name = "first";
        a.framedata.position = {float(milliseconds) / 1000.0f, 0.0f, 0.0f};
        korvane::schemas::sensor_item_t b;
        b.id = "b";
        b.metadata.is_ball = true;
        b.framedata.position = {0.0f, 1.0f, 0.0f};
        f.items = {a, b};
    }
    return f;
}

// The source's log and trace lines while the work runs.
std::string traced(const std::function<void()>& work) {
    // Tracing is on just around the work, so lines from the setup or from earlier lookups cannot
    // satisfy a search in the returned text.
    const trace2_flag_selector_t points{"live_sensor_source.cpp", nullptr, 1000, 0, 1000000};
    trace2_set_flags(points, true);
    testing::internal::CaptureStderr();
    work();
    std::string text = testing::internal::GetCapturedStderr();
    trace2_set_flags(points, false);
    return text;
}

// Member order matters: source is initialised through make, which uses io, relay and clock, so
// these must be declared, and thus constructed, before it. The default strategy allows zero lag,
// so lookups do not wait unless a test builds another source.
struct LiveSensorSource : testing::Test {
    boost::asio::io_context io;
    korvane::test::fake_relay_t<sensor_frame_t> relay;
    korvane::test::fake_clock_t clock;
    std::shared_ptr<live_sensor_source_t> source = make(korvane::lag_strategy_wait_some_t{time_point_t(0)});

    std::shared_ptr<live_sensor_source_t> make(korvane::lag_strategy_t strategy,
                                               live_sensor_source_t::config_t config = {}) {
        // The fakes overwrite whatever receiver factory and clock the caller's config held; its
        // other settings pass through unchanged.
        config.receiver_factory = relay.factory();
        config.clock = clock.clock();
        return live_sensor_source_t::create(
            io, session, "tracking",
            korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http,
                                     "tracking_data_relay", "9"),
            strategy, config);
    }
    // Bypasses the relay, so frames can be queued before a lookup has started the receiver.
    void queue(std::vector<std::pair<long long, bool>> frames) {
        for (auto [t, with_items] : frames)
            source->consume_frame(frame(t, with_items));
    }
};

TEST_F(LiveSensorSource, AnswersExactMatchesInterpolatesAndHoldsTheNewest) {
    std::optional<live_sensor_source_t::frame_t> got;
    // The first lookup is what starts the receiver, even though the queue is still empty and there
    // is nothing to answer with.
    auto log = traced([&] { got = source->get(ms(2000)); });
    EXPECT_FALSE(got);
    EXPECT_EQ(relay.starts(), 1u);
    EXPECT_NE(log.find("nothing left of"), std::string::npos) << log;

    queue({{1000, true}, {2000, true}, {3000, true}});
    EXPECT_EQ(source->metadata().at("a").name, std::optional<std::string>("first"));
    EXPECT_TRUE(source->metadata().at("b").is_ball);

    log = traced([&] { got = source->get(ms(2000)); });
    EXPECT_NE(log.find("exact match"), std::string::npos) << log;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ms(2000));
    EXPECT_FLOAT_EQ(got->items.at("a").position.x, 2.0f);
    // The items carry the time of the newest queued frame (3000), not of the frame that answered
    // (2000).
    EXPECT_EQ(got->items.at("a").newest_data_timestamp, ms(3000));
    // The 1000 ms frame is gone, but the matched one stays: the next lookup needs it as left
    // neighbour.
    EXPECT_EQ(source->queued(), 2u);

    log = traced([&] { got = source->get(ms(2500)); });
    EXPECT_NE(log.find("interpolating"), std::string::npos) << log;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ms(2500));
    ASSERT_EQ(got->items.size(), 2u);
    for (const auto& [id, data] : got->items) {
        EXPECT_EQ(data.timestamp, ms(2500)) << id;
        EXPECT_EQ(data.newest_data_timestamp, ms(3000)) << id;
    }
    EXPECT_FLOAT_EQ(got->items.at("a").position.x, 2.5f);

    // Past the newest frame nothing is extrapolated: the answer keeps its own time, 3000, and x
    // stays at 3.0 rather than 3.5.
    log = traced([&] { got = source->get(ms(3500)); });
    EXPECT_NE(log.find("at end"), std::string::npos) << log;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ms(3000));
    EXPECT_FLOAT_EQ(got->items.at("a").position.x, 3.0f);
    EXPECT_EQ(source->queued(), 1u);

    // Time cannot go back: the earlier lookups left just the 3000 ms frame, so nothing precedes
    // 500.
    log = traced([&] { got = source->get(ms(500)); });
    EXPECT_FALSE(got);
    EXPECT_NE(log.find("nothing left of"), std::string::npos) << log;
}

TEST_F(LiveSensorSource, EmptyFramesMakeGapsAndNoLeftNeighbour) {
    queue({{2000, true}, {3000, false}});
    std::optional<live_sensor_source_t::frame_t> got;
    // The right neighbour is empty, so the full frame at 2000 is neither interpolated nor held.
    auto log = traced([&] { got = source->get(ms(2500)); });
    EXPECT_FALSE(got);
    EXPECT_NE(log.find("gap"), std::string::npos) << log;

    source = make(korvane::lag_strategy_wait_some_t{time_point_t(0)});
    queue({{1000, false}, {2000, false}, {3000, true}});
    log = traced([&] { got = source->get(ms(2500)); });
    EXPECT_FALSE(got);
    EXPECT_NE(log.find("only empties left of"), std::string::npos) << log;
    // A lookup that finds no full frame to its left leaves the queue as it was.
    EXPECT_EQ(source->queued(), 3u);
    // A full frame at the time answers, and the empties before it go.
    got = source->get(ms(3000));
    ASSERT_TRUE(got);
    EXPECT_EQ(source->queued(), 1u);
}

TEST_F(LiveSensorSource, ADelayAnswersForAnEarlierTime) {
    live_sensor_source_t::config_t config;
    config.delay = 0.5f;
    source = make(korvane::lag_strategy_wait_some_t{time_point_t(0)}, config);
    queue({{1000, true}, {2000, true}, {3000, true}});
    // Time points count 90 ticks per millisecond, so 45000 ticks are the 0.5 s delay: asking for
    // 3000 ms answers for 2500.
    auto got = source->get(ms(2500) + time_point_t(45000));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ms(2500));
}

TEST_F(LiveSensorSource, WaitsForLateDataAsTheStrategyAllows) {
    auto timed = [&](time_point_t q) {
        const auto start = std::chrono::steady_clock::now();
        source->get(q);
        return std::chrono::steady_clock::now() - start;
    };
    source = make(korvane::lag_strategy_wait_some_t{ms(100)});
    queue({{1000, true}});
    // 40 ms late of 100 allowed: waits the other 60.
    auto waited = timed(ms(1040));
    EXPECT_GE(waited, 59ms);
    EXPECT_LT(waited, 1s);
    // 150 ms late: no wait at all.
    waited = timed(ms(1150));
    EXPECT_LT(waited, 40ms);

    // A frame that arrives ends the wait.
    std::thread late([&] {
        // The request for 1010 is 10 ms late, leaving 90 of the allowed 100 to wait. The frame at
        // 1100 arrives after about 10 ms and gives a right neighbour, so the answer is
        // interpolated at 1010 instead of held at 1000.
        std::this_thread::sleep_for(10ms);
        source->consume_frame(frame(1100));
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = source->get(ms(1010));
    // Joined before the assertions, because a failing ASSERT returns early and destroying a
    // joinable thread terminates the program.
    late.join();
    // Well before the 90 ms the wait was allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 85ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp, ms(1010));

    // Waiting for all waits no longer than the cap.
    live_sensor_source_t::config_t config;
    config.max_wait = 30ms;
    source = make(korvane::lag_strategy_wait_all_t{}, config);
    queue({{1000, true}});
    // The request is 4000 ms past the newest frame, so the 30 ms cap ends the wait.
    waited = timed(ms(5000));
    EXPECT_GE(waited, 29ms);
    EXPECT_LT(waited, 1s);
}

TEST_F(LiveSensorSource, WaitSecondBecomesWaitSomeWithTheTimeWaited) {
    live_sensor_source_t::config_t config;
    config.max_wait = 20ms;
    source = make(korvane::lag_strategy_wait_second_t{}, config);
    // Empty frames before the first full one are not counted.
    queue({{1000, false}});
    source->get(ms(2000));
    EXPECT_TRUE(std::holds_alternative<korvane::lag_strategy_wait_second_t>(source->lag_strategy()));

    queue({{1500, true}});
    // With a full frame queued, this late lookup waits up to the 20 ms cap, and the time it took
    // becomes the lag allowed from then on.
    source->get(ms(2000));
    const auto strategy = source->lag_strategy();
    ASSERT_TRUE(std::holds_alternative<korvane::lag_strategy_wait_some_t>(strategy));
    const auto max_lag = std::get<korvane::lag_strategy_wait_some_t>(strategy).max_lag;
    EXPECT_GE(max_lag, ms(20));
    EXPECT_LT(max_lag, ms(1000));
    // The allowance is a whole number of milliseconds, at 90 ticks each.
    EXPECT_EQ(max_lag.count() % 90, 0);
}

TEST_F(LiveSensorSource, WritesAStatisticsLinePerFrame) {
    korvane::test::scratch_dir_t dir;
    *clock.now = 1'050'000;
    // The fake clock reads 1050 ms in microseconds. With an origin of 0, a frame at 1000 is due at
    // 1000 and so 50 late; without an origin both columns are 0. A missing UTC time is also
    // written as 0, and a frame without items still gets its line.
    for (bool origin : {true, false}) {
        live_sensor_source_t::config_t config;
        config.statistics_file = dir / "stats.csv";
        if (origin)
            config.time_origin = 0;
        source = make(korvane::lag_strategy_wait_some_t{time_point_t(0)}, config);
        source->consume_frame(frame(1000));
        source->consume_frame(frame(1000, false, 1700000000000));
        // Read while the source is alive, so lines must reach the file as frames are consumed. The
        // second round expects just its own two lines, so a new source replaces the old contents.
        EXPECT_EQ(dir.read("stats.csv"), origin ? "1000,1000,50,0,1050\n1000,1000,50,1700000000000,1050\n"
                                                : "1000,0,0,0,1050\n1000,0,0,1700000000000,1050\n");
    }
    live_sensor_source_t::config_t config;
    config.statistics_file = dir / "no/such/folder/stats.csv";
    // A statistics file that cannot be opened fails the creation, not the first write.
    EXPECT_THROW(make(korvane::lag_strategy_wait_all_t{}, config), std::runtime_error);
}

// The reconnection rule is the colour source's (one link serves both); here its texts.
TEST_F(LiveSensorSource, LogsItsStartAndFailureAndKeepsItsFrames) {
    auto log = traced([&] { source->get(ms(0)); });
    EXPECT_NE(log.find("connecing to sensor source at http://127.0.0.1:9/tracking_data_relay"),
              std::string::npos)
        << log;
    relay.send(frame(1000));
    log = traced([&] { relay.fail("read: end of stream"); });
    EXPECT_NE(log.find("sensor receiver failed: read: end of stream"), std::string::npos) << log;
    EXPECT_FALSE(source->receiving());
    // The frame received before the failure still answers, and this lookup does not itself start a
    // second receiver.
    EXPECT_TRUE(source->get(ms(1000)));
    EXPECT_EQ(relay.starts(), 1u);
}

TEST_F(LiveSensorSource, QueueIsBounded) {
    live_sensor_source_t::config_t config;
    config.max_frames = 2;
    source = make(korvane::lag_strategy_wait_some_t{time_point_t(0)}, config);
    queue({{1000, true}, {2000, true}, {3000, true}});
    EXPECT_EQ(source->queued(), 2u);
    // The limit of 2 pushed out the oldest frame, 1000, so 1500 has no left neighbour.
    EXPECT_FALSE(source->get(ms(1500)));
}

} // namespace
