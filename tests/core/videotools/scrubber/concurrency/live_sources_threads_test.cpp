// The live sources against the test site server's relay, and their relay callbacks on another
// thread while get runs and while the source goes away.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/networking/sites_support.hpp"
#include "core/videotools/scrubber/sensors/fake_relay.hpp"
#include "support/io_thread.hpp"
#include "support/site_server.hpp"
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/live_color_calibration_source.hpp"
#include "videotools/scrubber/sensors/live_sensor_source.hpp"

namespace {

using korvane::live_color_calibration_source_t;
using korvane::live_sensor_source_t;
using korvane::server_config_t;
using korvane::test::eventually;
using korvane::test::shared_site_server;
using namespace std::chrono_literals;

using korvane::test::ms;
// The site server is shared, so a random session id keeps the connections and messages of one test
// apart from those of another.
korvane::schemas::uuid_t new_id() {
    return korvane::schemas::uuid_t(boost::uuids::to_string(boost::uuids::random_generator()()));
}

server_config_t relay_server() {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, "tracking_data_relay",
                           std::to_string(shared_site_server().port()));
}

// The relay's log for one session. A reply that is not JSON, or has no "connections", throws and
// fails the test instead of passing for an empty log.
nlohmann::json connections(const korvane::schemas::uuid_t& session) {
    return nlohmann::json::parse(shared_site_server().control(
                                     "GET", "relay?session_id=" + static_cast<std::string>(session), ""))
        .at("connections");
}

// True once the session has logged exactly this many connections and each has sent its request; a
// null request means the connection is there but has not asked for a stream yet. Dropped
// connections stay in the log, so after one reconnection the count to wait for is 2, not 1.
bool consumers_are(const korvane::schemas::uuid_t& session, std::size_t count) {
    const auto log = connections(session);
    if (log.size() != count)
        return false;
    for (const auto& connection : log) {
        if (connection["request"].is_null())
            return false;
    }
    return true;
}

// The text travels as a JSON string inside the frame, not as a nested object, so dump escapes its
// quotes.
void push(const korvane::schemas::uuid_t& session, const std::string& stream, const std::string& text) {
    nlohmann::json frame{
        {"session_id", static_cast<std::string>(session)}, {"stream_name", stream}, {"text", text}};
    shared_site_server().control("POST", "relay/send", frame.dump());
}

void drop_connections(const korvane::schemas::uuid_t& session) {
    shared_site_server().control("POST", "relay/close",
                                 nlohmann::json{{"session_id", static_cast<std::string>(session)}}.dump());
}

// Sources are locals of the test bodies, so they are destroyed before the I/O thread and the clock
// that they use here.
struct LiveSourcesOverTheRelay : testing::Test {
    void SetUp() override {
        shared_site_server().reset();
        shared_site_server().settings(R"({"strict": false})");
    }
    korvane::test::io_thread_t io;
    // Time moves by advance alone, so the ten-second reconnection delay is tested to the
    // microsecond without waiting for it.
    korvane::test::fake_clock_t clock;
};

TEST_F(LiveSourcesOverTheRelay, ColourSourceConsumesItsViewsStreamAndReconnectsAfterTenSeconds) {
    const auto session = new_id();
    const auto view = new_id();
    live_color_calibration_source_t::config_t config;
    config.clock = clock.clock();
    auto source = live_color_calibration_source_t::create(io.context, session, view, relay_server(), config);
    const std::string stream = static_cast<std::string>(view) + "_color_calibration";

    // The capture surrounds the first get because that call, not create, starts the connection and
    // logs it. It has nothing to return yet.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source->get(ms(0)));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("connecting to sensor source at "), std::string::npos) << log;
    EXPECT_NE(log.find(" session " + static_cast<std::string>(session) + " stream " + stream),
              std::string::npos)
        << log;

    ASSERT_TRUE(eventually([&] { return consumers_are(session, 1); }));
    const auto request = connections(session)[0]["request"];
    EXPECT_EQ(request["role"], "consumer");
    EXPECT_EQ(request["stream_name"], stream);
    EXPECT_EQ(request["write_to_disk"], false);

    push(session, stream, R"({"timestamp": 1000, "alphas": [[1, 2, 3]]})");
    ASSERT_TRUE(eventually([&] { return source->get(ms(1000)).has_value(); }));
    EXPECT_EQ(source->get(ms(1000))->alphas->at(0).y, 2.0f);

    clock.advance(2s);
    testing::internal::CaptureStderr();
    drop_connections(session);
    // Kept in a variable and asserted after the capture has ended: a failing ASSERT returns from
    // the test at once and would leave stderr captured.
    const bool failed = eventually([&] { return !source->receiving(); });
    log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_NE(log.find("sensor receiver failed: "), std::string::npos) << log;

    // The last start was 2 s ago; 10 s count from it, not from the failure.
    clock.advance(7999999us);
    // 2 s + 7.999999 s = 9.999999 s since the start, one microsecond too early, so this get leaves
    // the failed receiver alone.
    source->get(ms(1000));
    EXPECT_FALSE(source->receiving());
    // Exactly 10 s since the start, which already counts as due. The get that follows starts the
    // new receiver; advancing the clock does nothing by itself.
    clock.advance(1us);
    source->get(ms(1000));
    EXPECT_TRUE(source->receiving());
    ASSERT_TRUE(eventually([&] { return consumers_are(session, 2); }));
    push(session, stream, R"({"timestamp": 2000, "alphas": [[3, 2, 1]]})");
    // Waited for without asking: every get advances the time the next blend counts from.
    ASSERT_TRUE(eventually([&] { return source->queued() == 2; }));
    // x goes from 1 in the first calibration to 3 in the second, so a value above 1 shows that the
    // message sent after the reconnection is being blended in.
    EXPECT_GT(source->get(ms(2500))->alphas->at(0).x, 1.0f);
}

TEST_F(LiveSourcesOverTheRelay, TrackingSourceConsumesItsStream) {
    const auto session = new_id();
    live_sensor_source_t::config_t config;
    config.clock = clock.clock();
    auto source = live_sensor_source_t::create(io.context, session, "tracking", relay_server(),
                                               korvane::lag_strategy_wait_some_t{time_point_t(0)}, config);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source->get(ms(0)));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("connecing to sensor source at "), std::string::npos) << log;
    ASSERT_TRUE(eventually([&] { return consumers_are(session, 1); }));
    EXPECT_EQ(connections(session)[0]["request"]["stream_name"], "tracking");

    push(session, "tracking", R"({"Timestamp": 1000, "Items": [{"id": "7", "teamnr": 2, "x": 1, "y": 2}]})");
    push(session, "tracking", R"({"Timestamp": 2000, "Items": [{"id": "7", "teamnr": 2, "x": 3, "y": 2}]})");
    // Both frames must have arrived before the lookup, as 1500 can be interpolated only with a
    // frame on either side.
    ASSERT_TRUE(eventually([&] { return source->queued() == 2; }));
    const auto got = source->get(ms(1500));
    ASSERT_TRUE(got);
    // The key joins id and team number, "7" and 2. Halfway between x = 1 at 1000 and x = 3 at 2000
    // gives 1 + 0.5 * 2 = 2.
    EXPECT_FLOAT_EQ(got->items.at("7-2").position.x, 2.0f);
    EXPECT_EQ(source->metadata().at("7-2").teamnr, std::optional<int>(2));
}

TEST_F(LiveSourcesOverTheRelay, SourcesGoWhileMessagesArrive) {
    for (int round = 0; round < 3; ++round) {
        const auto session = new_id();
        auto source = live_sensor_source_t::create(io.context, session, "tracking", relay_server(),
                                                   korvane::lag_strategy_wait_all_t{});
        auto colour = live_color_calibration_source_t::create(io.context, session, new_id(), relay_server());
        source->get(ms(0));
        colour->get(ms(0));
        // One connection for each of the two sources, which share the session.
        ASSERT_TRUE(eventually([&] { return consumers_are(session, 2); }));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (long long t = 0; !stop; t += 40)
                push(session, "tracking",
                     R"({"Timestamp": )" + std::to_string(t) + R"(, "Items": [{"id": 1, "x": 0, "y": 0}]})");
        });
        // More than two queued frames show that messages are flowing before the sources are taken
        // away.
        ASSERT_TRUE(eventually([&] { return source->queued() > 2; }));
        source->get(ms(100));
        // The sender is still pushing here and goes on for another 50 ms, so messages meet sources
        // that are being destroyed or have just gone.
        source.reset();
        colour.reset();
        std::this_thread::sleep_for(50ms);
        stop = true;
        sender.join();
    }
}

// The relay's callbacks from a thread of their own, as the I/O thread delivers them.
TEST(LiveSourcesThreads, CallbacksRaceGetAndTheSourcesEnd) {
    for (int round = 0; round < 20; ++round) {
        // The relays are declared before the sources and the delivery thread is joined within the
        // round, so both relays outlive everything that calls them.
        korvane::test::fake_relay_t<korvane::schemas::sensor_frame_t> tracking_relay;
        korvane::test::fake_relay_t<korvane::schemas::color_calibration_t> colour_relay;
        // Never run, so the deliveries and failures come from the delivery thread alone.
        boost::asio::io_context io;
        const server_config_t server("127.0.0.1", server_config_t::protocol_t::http, "tracking_data_relay",
                                     "9");
        // Every get may replace a failed consumer while deliveries run.
        korvane::test::fake_clock_t clock;
        live_sensor_source_t::config_t config;
        config.receiver_factory = tracking_relay.factory();
        config.clock = clock.clock();
        config.max_wait = 5ms;
        config.max_frames = 16;
        auto source = live_sensor_source_t::create(io, new_id(), "tracking", server,
                                                   korvane::lag_strategy_wait_second_t{}, config);
        live_color_calibration_source_t::config_t colour_config;
        colour_config.receiver_factory = colour_relay.factory();
        colour_config.clock = clock.clock();
        colour_config.max_frames = 16;
        auto colour = live_color_calibration_source_t::create(io, new_id(), new_id(), server, colour_config);
        source->get(ms(0));
        colour->get(ms(0));

        std::atomic<bool> stop{false};
        std::thread delivery([&] {
            for (long long t = 0; !stop; t += 10) {
                korvane::schemas::sensor_frame_t frame;
                frame.timestamp = fixed_point_t<1000u, long long>(t);
                korvane::schemas::sensor_item_t item;
                // Steps of 10 modulo 7 go through all seven ids: 0, 3, 6, 2, 5, 1, 4, and then
                // again from 0.
                item.id = std::to_string(t % 7);
                frame.items.push_back(item);
                tracking_relay.send(std::move(frame));
                korvane::schemas::color_calibration_t calibration;
                calibration.timestamp = fixed_point_t<1000u, long long>(t);
                colour_relay.send(std::move(calibration));
                // Both consumers fail at t = 0, right after their first message, and then after
                // every 20th step.
                if (t % 200 == 0) {
                    tracking_relay.fail("read: reset");
                    colour_relay.fail("read: reset");
                }
            }
        });
        // Waits until both sources hold something, so the gets below run beside deliveries already
        // under way.
        EXPECT_TRUE(eventually([&] { return source->queued() > 0 && colour->queued() > 0; }));
        for (long long t = 0; t < 200; t += 10) {
            // A whole reconnection delay passes before each pair of gets, so a consumer that has
            // failed is due for replacement every time.
            clock.advance(10s);
            source->get(ms(t));
            source->metadata();
            colour->get(ms(t));
        }
        // The sources go before the delivery thread is told to stop, so their destruction races
        // with send and fail.
        source.reset();
        colour.reset();
        stop = true;
        delivery.join();
    }
}

} // namespace
