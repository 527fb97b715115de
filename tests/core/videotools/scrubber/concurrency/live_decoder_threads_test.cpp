// The live decoder across its threads: relay clients on their I/O threads, decoding threads,
// the render thread popping sets, a health reader, reconnections after dropped connections and a
// stop from yet another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/videotools/scrubber/live_cameras.hpp"
#include "support/eventually.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

using korvane::live_stream_decoder_t;
using namespace std::chrono_literals;

class LiveDecoderThreads : public vulkan_test::device_test {
protected:
    static korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }
    void SetUp() override { site().control("POST", "stream_relay/reset", "{}"); }
    void TearDown() override {
        site().control("POST", "stream_relay/reset", "{}");
        vulkan_test::device_test::TearDown();
    }
};

TEST_F(LiveDecoderThreads, ClientsReconnectWhileSetsArePoppedAndAStopFromAnotherThreadEndsThemAll) {
    korvane::test::scratch_dir_t dir;
    std::vector<live_test::camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}},
                                             {"cam2", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 4);
    // Every connection is dropped after 15 records, so each endpoint reconnects.
    const auto names = live_test::start_live_source(site(), cameras, {{"drop_after", 15}});
    const korvane::server_config_t relay("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                         std::to_string(site().port()));
    live_stream_decoder_t::decoder_makers_t makers;
    makers.video = [](const auto&, auto, std::size_t) {
        return std::make_unique<live_test::fake_decoder_t>(std::vector<std::size_t>{}, std::nullopt);
    };
    auto decoder =
        live_stream_decoder_t::create(live_test::metadata_of(relay, names),
                                      {{0, false, device()}, VK_FORMAT_UNDEFINED}, {10, 2, 0, 0}, {}, makers);

    std::atomic<bool> done = false;
    std::atomic<int> sets = 0;
    std::thread render([&] {
        while (!done) {
            if (decoder->next_frame(40ms, false, 0us))
                ++sets;
            decoder->stream_head();
            decoder->merger().last_time();
            std::this_thread::sleep_for(10ms);
        }
    });
    std::thread health([&] {
        while (!done) {
            decoder->get_stream_timings();
            decoder->num_network_issues();
            decoder->num_decoder_frames_dropped();
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_TRUE(korvane::test::eventually(
        [&] {
            const auto connections =
                nlohmann::json::parse(site().control("GET", "stream_relay", ""))["connections"];
            return connections.size() >= 4;
        },
        10s));
    EXPECT_GE(decoder->num_network_issues(), 2u);
    std::thread([&] { decoder->stop(); }).join();
    done = true;
    render.join();
    health.join();
    EXPECT_GT(sets.load(), 0);
    // Stopped, its last reference may go on any thread.
    std::thread([decoder = std::move(decoder)]() mutable { decoder.reset(); }).join();
}

} // namespace
