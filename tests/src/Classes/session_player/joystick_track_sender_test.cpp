// The joystick track's sender that a display refresh feeds with numbers only: what reaches the
// test site server's tracking-data relay, and a ring that the sender's thread does not empty.

#include "Classes/JoystickSample.hpp"
#include "Classes/JoystickTrackSender.hpp"

#include "networking/sync/sensor_data_relay.hpp"
#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/eventually.hpp"
#include "support/site_server.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

using korvane::schemas::uuid_t;
using korvane::test::eventually;
using korvane::test::fixture_recording_id;
using korvane::test::loopback_server;

// The sender works on the runner's context, so both tests stop the runner only after the track is
// gone. The stream name is what producer_of later finds the connection by.
std::shared_ptr<korvane::sensor_data_sender_t> make_sender(korvane::io_context_runner_t& runner,
                                                           const std::string& stream, int port) {
    return std::make_shared<korvane::sensor_data_sender_t>(
        runner.io_context().get_executor(), uuid_t(fixture_recording_id), stream, "tracking_data", true,
        loopback_server(port, false), std::string("track:test"), false, false);
}

// The relay's record of the producer connection of `stream`, once the relay has it.
nlohmann::json producer_of(korvane::test::site_server_t& site, const std::string& stream) {
    // One snapshot of the relay, to be polled by the caller; no match gives a JSON null. The
    // document is const, and operator[] on a const object must not be given a missing key, so the
    // relay has to supply the role and, for producers, the stream name.
    const auto all =
        nlohmann::json::parse(site.control("GET", "relay?session_id=" + fixture_recording_id, ""));
    for (const auto& c : all["connections"])
        if (c["role"] == "producer" && c["request"]["stream_name"] == stream)
            return c;
    return nullptr;
}

TEST(JoystickTrackSender, SamplesGoOutInOrderWithTheTimeOfTheirHandOverAndAllBeforeTheShutdown) {
    auto& site = korvane::test::shared_site_server();
    site.reset();
    korvane::io_context_runner_t runner(1, true);
    auto track = std::make_unique<JoystickTrackSender>(make_sender(runner, "joystick-order", site.port()),
                                                       runner.io_context().get_executor());
    track->run();
    // Samples are pushed only once the track reports success, so the connection's setup plays no
    // part in the order checked below.
    ASSERT_TRUE(eventually([&] { return track->succeeded(); }));

    constexpr int count = 40;
    // The two readings bracket the pushes. A stamp taken at sending instead of at push could fall
    // after handed_to. The bounds are inclusive because a push can share its millisecond with
    // either reading.
    const auto handed_from = korvane::sensor_data_relay::utc_milliseconds_now();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(track->push(1000 + i, {0.01f * i, -0.5f, 1.25f}));
    const auto handed_to = korvane::sensor_data_relay::utc_milliseconds_now();
    // Whatever the sender's thread has not taken yet goes out as the track is released.
    track.reset();

    // Kept outside the lambda so that the last snapshot is still there for the checks.
    nlohmann::json producer;
    // Waits for the shutdown flag, not for a number of frames, so the list is complete when read.
    // The is_object() test comes first because a null has no flag to convert.
    ASSERT_TRUE(eventually([&] {
        producer = producer_of(site, "joystick-order");
        return producer.is_object() && producer["shutdown"].get<bool>();
    }));
    const auto& frames = producer["frames"];
    // 40 samples and the closing message make 41: frames 0 to 39 are samples and frame 40 is the
    // shutdown.
    ASSERT_EQ(frames.size(), std::size_t(count + 1));
    for (int i = 0; i < count; ++i) {
        // Each frame is a string that itself holds JSON, hence the second parse.
        auto sample = nlohmann::json::parse(frames[i].get<std::string>());
        const auto stamp = sample["utc_milliseconds_sender"].get<long long>();
        EXPECT_GE(stamp, handed_from);
        EXPECT_LE(stamp, handed_to);
        // The expected sample carries no stamp, so it is removed before the exact comparison. The
        // first number, 1000 + i, proves the order: frame 3 must hold 1003.
        sample.erase("utc_milliseconds_sender");
        EXPECT_EQ(sample, nlohmann::json(joystick_sample(1000 + i, {0.01f * i, -0.5f, 1.25f}))) << i;
    }
    EXPECT_EQ(nlohmann::json::parse(frames[count].get<std::string>()), (nlohmann::json{{"shutdown", true}}));
    runner.stop(true);
}

TEST(JoystickTrackSender, AFullRingRefusesSamplesUntilTheSendersThreadEmptiesIt) {
    auto& site = korvane::test::shared_site_server();
    site.reset();
    korvane::io_context_runner_t runner(1, true);
    // The track's own thread runs only when the test polls it.
    boost::asio::io_context track_thread;
    {
        // The inner scope releases the track while the runner still works. run() is not called, so
        // only the poll below can empty the ring.
        JoystickTrackSender track(make_sender(runner, "joystick-full", site.port()),
                                  track_thread.get_executor());
        // Fills the ring exactly; the push after the loop is the first one too many and is refused
        // at once.
        for (std::size_t i = 0; i < JoystickTrackSender::capacity; ++i)
            ASSERT_TRUE(track.push(static_cast<long long>(i), {0, 0, 1})) << i;
        EXPECT_FALSE(track.push(-1, {0, 0, 1}));
        // Capturing starts after the refused push because the drop is reported when the track's
        // thread runs, not by push().
        testing::internal::CaptureStderr();
        // Runs the handlers that are ready, on this thread, and returns without waiting for more.
        // That one pass makes room for the next push.
        track_thread.poll();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("joystick samples dropped: 1"), std::string::npos) << log;
        EXPECT_TRUE(track.push(0, {0, 0, 1}));
    }
    runner.stop(true);
}

} // namespace
