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

namespace {

using korvane::live_stream_decoder_t;
using namespace std::chrono_literals;

using LiveDecoderThreads = live_test::relay_test;

TEST_F(LiveDecoderThreads, ClientsReconnectWhileSetsArePoppedAndAStopFromAnotherThreadEndsThemAll) {
    korvane::test::scratch_dir_t dir;
    std::vector<live_test::camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}},
                                             {"cam2", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 4);
    // Every connection is dropped after 15 records, so each endpoint reconnects.
    const auto names = start_live_source(cameras, {{"drop_after", 15}});
    live_stream_decoder_t::decoder_makers_t makers;
    makers.video = [](const auto&, auto, std::size_t) {
        return std::make_unique<live_test::fake_decoder_t>(std::vector<std::size_t>{}, std::nullopt);
    };
    auto decoder = live_stream_decoder_t::create(metadata_of(names), context(), {10, 2, 0, 0}, {}, makers);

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
    std::thread health_thread([&] {
        live_stream_decoder_t::health_t health;
        while (!done) {
            decoder->get_stream_timings();
            decoder->num_network_issues();
            decoder->get_health(health);
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_TRUE(korvane::test::eventually([&] { return relay_connections().size() >= 4; }, 10s));
    EXPECT_GE(decoder->num_network_issues(), 2u);
    // The connections keep dropping and coming back; sets go on being popped meanwhile, however
    // slowly the decoding threads get going on a loaded machine.
    EXPECT_TRUE(korvane::test::eventually([&] { return sets > 0; }, 20s));
    std::thread([&] { decoder->stop(); }).join();
    done = true;
    render.join();
    health_thread.join();
    EXPECT_GT(sets.load(), 0);
    // Stopped, its last reference may go on any thread.
    std::thread([decoder = std::move(decoder)]() mutable { decoder.reset(); }).join();
}

} // namespace
