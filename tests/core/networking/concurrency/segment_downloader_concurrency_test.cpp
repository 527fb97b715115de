// The downloader under concurrent steering: centre updates at a display's rate, setters from
// three threads, and stop while lanes download. Meant for ThreadSanitizer.

#include "networking/recording/segment_downloader.hpp"

#include "core/networking/fake_segment_server.hpp"
#include "networking/recording/memory_segment_store.hpp"
#include "schemas/segment_playlist.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::memory_segment_store_t;
using korvane::segment_data_store_t;
using korvane::segment_downloader_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;
using korvane::test::fake_segment_server_t;

// Three stores share one downloader while a render thread moves the centre and three more threads
// change the other settings. The playlists and stores are declared first because the downloader
// gets bare pointers to the stores and must be destroyed before them.
TEST(SegmentDownloaderConcurrency, SteeringFromManyThreadsWhileLanesDownload) {
    auto server = std::make_shared<fake_segment_server_t>();
    std::vector<std::unique_ptr<segment_playlist_t>> playlists;
    std::vector<std::unique_ptr<memory_segment_store_t>> stores;
    std::vector<segment_data_store_t*> pointers;
    for (int s = 0; s < 3; ++s) {
        playlists.push_back(std::make_unique<segment_playlist_t>(time_point_t(0)));
        // 200 segments of half a second make 100 seconds per stream, so the centre, which ends at
        // 59.75, stays within them.
        for (int i = 0; i < 200; ++i)
            playlists.back()->add_segment("s" + std::to_string(s) + "/" + std::to_string(i),
                                          time_point_t::from_seconds(0.5f), segment_info_t::missing,
                                          std::nullopt);
        stores.push_back(
            std::make_unique<memory_segment_store_t>(*playlists.back(), "s" + std::to_string(s), s == 2));
        pointers.push_back(stores.back().get());
    }
    // Atomic because the callback need not run on the test's thread, and declared before the
    // downloader because the callback refers to it.
    std::atomic<std::size_t> outcomes{0};
    auto downloader = std::make_unique<segment_downloader_t>(
        "fake", korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000001"), pointers, 5,
        [&](const auto&, auto) { ++outcomes; },
        [server](boost::asio::io_context& io) { return server->make_api(io); });

    std::atomic<bool> done{false};
    std::thread render([&] {
        float t = 0;
        // 240 steps of 4167 microseconds take at least a second, at a rate near 240 Hz. Each step
        // moves the centre 0.25 seconds, from 0 to 59.75.
        for (int frame = 0; frame < 240; ++frame, t += 0.25f) {
            downloader->set_center_time(t);
            std::this_thread::sleep_for(std::chrono::microseconds(4167));
        }
        done = true;
    });
    auto steer = [&](int which) {
        for (int k = 0; !done; ++k) {
            // The offset starts the threads on different settings: at k = 0 they set the radius,
            // the strategy and the active streams. Each then goes through all five cases in turn
            // until the render thread is done.
            switch ((k + which) % 5) {
            case 0:
                // Radii run from 2 to 8.
                downloader->set_radius(2.f + static_cast<float>(k % 7));
                break;
            case 1:
                downloader->set_strategy(k % 2 ? segment_downloader_t::strategy_t::forward
                                               : segment_downloader_t::strategy_t::bidirectional);
                break;
            case 2:
                // Every third k selects all three streams; the others leave out stream 1, so it
                // keeps going in and out of use.
                downloader->set_active_stream_indices(k % 3 ? std::vector<std::size_t>{0, 2}
                                                            : std::vector<std::size_t>{0, 1, 2});
                break;
            case 3:
                downloader->handle_playlist_update();
                break;
            case 4:
                (void)downloader->bandwidth();
                (void)downloader->available_bandwidth();
                break;
            }
            std::this_thread::yield();
        }
    };
    std::thread a(steer, 0), b(steer, 1), c(steer, 2);
    render.join();
    a.join();
    b.join();
    c.join();

    ASSERT_TRUE(server->wait_for([](const auto& r, std::size_t) { return r.size() > 20; }));
    downloader->stop();
    // stop() must leave no callback running or pending. The count therefore equals successes plus
    // failures here and may not grow when the downloader is destroyed.
    auto after_stop = outcomes.load();
    EXPECT_EQ(after_stop, downloader->num_successes() + downloader->num_failures());
    downloader.reset();
    EXPECT_EQ(outcomes.load(), after_stop);
}

// Calls stop() with requests outstanding while another thread moves the centre. Five rounds use a
// new downloader each on the same server and store.
TEST(SegmentDownloaderConcurrency, StopWhileRequestsAreInFlight) {
    auto server = std::make_shared<fake_segment_server_t>();
    segment_playlist_t playlist(time_point_t(0));
    for (int i = 0; i < 50; ++i) {
        playlist.add_segment("x/" + std::to_string(i), time_point_t::from_seconds(2.f),
                             segment_info_t::missing, std::nullopt);
        // The odd indices, 25 of the 50 segments, get a rule of their own. The path repeats the
        // identifier given to the downloader below, so the two have to change together.
        if (i % 2)
            server->set_rule("/segments/6f1c2a3e-0000-4000-8000-000000000001/x/" + std::to_string(i),
                             {std::nullopt, true, -1});
    }
    memory_segment_store_t store(playlist, "x", false);
    for (int round = 0; round < 5; ++round) {
        segment_downloader_t downloader(
            "fake", korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000001"), {&store}, 5, nullptr,
            [server](boost::asio::io_context& io) { return server->make_api(io); });
        // 50 segments of two seconds span 100 seconds, so this is the middle of the playlist.
        downloader.set_center_time(50.f);
        ASSERT_TRUE(server->wait_for([](auto&, std::size_t held) { return held > 0; }));
        // This call may land before, during or after stop(), and each order has to work. The join
        // keeps the downloader alive until the thread is finished with it.
        std::thread other([&] { downloader.set_center_time(10.f); });
        downloader.stop();
        other.join();
    }
}

} // namespace
