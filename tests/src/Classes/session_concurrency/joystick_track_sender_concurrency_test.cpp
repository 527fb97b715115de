// The joystick track's sender across its threads: a stand-in display link hands samples over
// while the sender's thread takes them, and the main thread releases the track as that thread
// may still be looking at the ring.

#include "Classes/JoystickTrackSender.hpp"

#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/eventually.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

namespace {

using korvane::schemas::uuid_t;

std::size_t frames_of(korvane::test::site_server_t& site, const std::string& stream) {
    const auto all = nlohmann::json::parse(
        site.control("GET", "relay?session_id=" + korvane::test::fixture_recording_id, ""));
    for (const auto& c : all["connections"])
        if (c["role"] == "producer" && c["request"]["stream_name"] == stream)
            return c["frames"].size();
    return 0;
}

TEST(JoystickTrackSenderThreads, TheDisplayLinkFeedsWhileTheSendersThreadDrainsAndTheMainThreadReleases) {
    auto& site = korvane::test::shared_site_server();
    site.reset();
    korvane::io_context_runner_t runner(1, true);
    auto track = std::make_unique<JoystickTrackSender>(
        std::make_shared<korvane::sensor_data_sender_t>(
            runner.io_context().get_executor(), uuid_t(korvane::test::fixture_recording_id),
            "joystick-threads", "tracking_data", true, korvane::test::loopback_server(site.port(), false),
            std::string("threads:test"), false, false),
        runner.io_context().get_executor());
    track->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return track->succeeded(); }));

    constexpr int rounds = 4;
    constexpr int per_round = 40;
    bool all_arrived = true;
    std::thread display([&] {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < per_round; ++i) {
                track->push(r * per_round + i, {0.1f, 0.2f, 1.0f});
                std::this_thread::yield();
            }
            const std::size_t sent = static_cast<std::size_t>((r + 1) * per_round);
            all_arrived &=
                korvane::test::eventually([&] { return frames_of(site, "joystick-threads") >= sent; });
        }
        // The last samples are still being taken when the main thread lets go.
        for (int i = 0; i < per_round; ++i)
            track->push(rounds * per_round + i, {0.1f, 0.2f, 1.0f});
    });
    display.join();
    track.reset();
    EXPECT_TRUE(all_arrived);
    // Every sample and then the shutdown.
    EXPECT_TRUE(korvane::test::eventually(
        [&] { return frames_of(site, "joystick-threads") == std::size_t((rounds + 1) * per_round + 1); }));
    runner.stop(true);
}

} // namespace
