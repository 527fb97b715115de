#include "networking/recording/stream_resources.hpp"

#include "networking/transport/io_context_runner.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using korvane::time_point_t;
using resources_t = korvane::recording_data_source_t::stream_resources_t;
using stream_t = resources_t::stream_t;

// Destroyed at once, while the first passes are still queued or running: none of them touches
// the freed resources, and the owner's callback never runs after the destructor returned.
TEST(StreamResourcesConcurrency, DestructionWaitsForQueuedPasses) {
    korvane::test::scratch_dir_t dir;
    std::string m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 50; ++i) {
        m3u8 += "#EXTINF:2.0,\nv" + std::to_string(i) + ".ts\n";
        dir.write("v" + std::to_string(i) + ".ts", "x");
    }
    dir.write("v.m3u8", m3u8); // no end: the reader keeps polling
    dir.write("v_segments/playlist.json", R"([{"path": "v0.ts", "time": 2}])");
    dir.write("t_segments/playlist.json", R"({"json": [{"path": "v1.ts", "time": 2}]})");

    korvane::io_context_runner_t runner(2, true);
    for (int i = 0; i < 30; ++i) {
        for (const auto& stream : {stream_t{"v", time_point_t(0), 0, stream_t::video},
                                   stream_t{"t", time_point_t(0), 1, stream_t::data}}) {
            auto alive = std::make_shared<std::atomic<bool>>(true);
            {
                resources_t resources(dir.path(), stream, &runner.io_context(), [alive] {
                    if (!alive->load())
                        std::abort();
                });
            }
            alive->store(false);
        }
    }
}

// The first read's two passes (what "playlist.json" lists, the m3u8 file's first report) run on
// the task queue's threads in any order or side by side: whichever ends last ends the wait, and
// the owner hears of it.
TEST(StreamResourcesConcurrency, TheFirstPassesEndTheWaitInAnyOrder) {
    korvane::test::scratch_dir_t dir;
    std::string m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 4; ++i) {
        m3u8 += "#EXTINF:2.0,\nv" + std::to_string(i) + ".ts\n";
        dir.write("v" + std::to_string(i) + ".ts", "x");
    }
    dir.write("v.m3u8", m3u8 + "#EXT-X-ENDLIST\n");
    dir.write("v_segments/playlist.json", R"([{"path": "v0.ts", "time": 2}, {"path": "v1.ts", "time": 2}])");

    korvane::io_context_runner_t runner(2, true);
    for (int i = 0; i < 100; ++i) {
        std::mutex mutex;
        std::condition_variable changed;
        resources_t* opened = nullptr;
        bool done = false;
        std::unique_lock lock(mutex);
        resources_t resources(dir.path(), {"v", time_point_t(0), 0, stream_t::video}, &runner.io_context(),
                              [&] {
                                  std::lock_guard callback_lock(mutex);
                                  if (opened && !opened->waiting_for_playlist())
                                      done = true;
                                  changed.notify_all();
                              });
        opened = &resources;
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) << i;
        lock.unlock();
        resources.close();
    }
}

} // namespace
