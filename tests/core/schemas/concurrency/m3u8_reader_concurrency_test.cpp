/*
 * Holds a reader's pass inside its callback, stops the reader from the test thread, then checks
 * that waiting and destruction still finish. Two promises fix the order: the callback reports that
 * it has been entered and blocks, stop() is called, and only then is the callback let go. The
 * final call count shows that no further pass reported anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "schemas/m3u8_reader.hpp"
#include "support/io_thread.hpp"
#include "support/scratch_dir.hpp"

using korvane::m3u8_reader_t;
using korvane::time_point_t;
using korvane::schemas::segment_playlist_t;
using namespace std::chrono_literals;

namespace {

const std::string header = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
std::string entry(const std::string& duration, const std::string& path) {
    return "#EXTINF:" + duration + ",\n" + path + "\n";
}

bool wait_done(m3u8_reader_t& reader) {
    auto done = std::async(std::launch::async, [&] { reader.wait(); });
    return done.wait_for(20s) == std::future_status::ready;
}

} // namespace

TEST(M3u8Reader, StopWhileAPassRuns) {
    korvane::test::scratch_dir_t dir;
    const auto file = dir.write("p.m3u8", header + entry("2.000", "a.ts"));
    korvane::test::io_thread_t runner;
    segment_playlist_t playlist(time_point_t(0));
    std::promise<void> in_pass;
    std::promise<void> release;
    auto released = release.get_future().share();
    int calls = 0;
    auto reader = std::make_unique<m3u8_reader_t>(
        file, playlist, runner.context.get_executor(),
        [&](std::size_t, std::size_t) {
            // The first call returns at once and the second one blocks. A later call would also
            // return here, since a second set_value() would throw, and would show up in the count.
            if (++calls != 2)
                return;
            in_pass.set_value();
            released.wait();
        },
        0.01f, 3600.0f);
    dir.write("p.m3u8", entry("2.000", "b.ts"), true);
    ASSERT_EQ(in_pass.get_future().wait_for(20s), std::future_status::ready);
    reader->stop(); // the pass is running on the strand: no poll is pending
    release.set_value();
    EXPECT_TRUE(wait_done(*reader));
    auto destroyed = std::async(std::launch::async, [&] { reader.reset(); });
    EXPECT_EQ(destroyed.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(calls, 2);
}
