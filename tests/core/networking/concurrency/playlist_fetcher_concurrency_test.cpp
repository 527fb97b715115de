/*
 * Runs a playlist fetcher against the shared test site server and stops it as soon as its first
 * callback has been seen, twenty times over to vary the timing. The callback counts on a runner
 * thread, under a mutex, while the test thread waits for the count and then calls stop.
 */
#include "networking/recording/playlist_fetcher.hpp"

#include "networking/transport/io_context_runner.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using korvane::test::shared_site_server;

// A stop from the owner's thread right after a callback, while the reply handler goes on to arm
// the next poll: the two meet on the poll timer.
TEST(PlaylistFetcherConcurrency, StopRightAfterACallbackWhileTheNextPollIsArmed) {
    shared_site_server().reset();
    const korvane::server_config_t site("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                        std::to_string(shared_site_server().port()));
    const korvane::schemas::uuid_t recording(
        korvane::test::site_server_t::fixtures().at("recording_id").get<std::string>());
    korvane::io_context_runner_t runner(2, true);
    for (int i = 0; i < 20; ++i) {
        korvane::schemas::segment_playlist_t playlist(korvane::time_point_t(0));
        korvane::playlist_fetcher_t fetcher(site, {recording, "cam0", true, {}, std::string("mp4")}, playlist,
                                            &runner.io_context(), 60.0f);
        // The callback captures these by reference and they are destroyed before the fetcher, so
        // it must not run once stop has returned.
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        fetcher.start([&](std::size_t, std::size_t, bool) {
            std::lock_guard lock(mutex);
            ++calls;
            changed.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            // Testing the count also covers a callback that came before this wait began.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; }));
        }
        fetcher.stop();
    }
}

} // namespace
