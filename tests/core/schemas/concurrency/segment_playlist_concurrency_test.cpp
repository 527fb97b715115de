/*
 * Stresses one playlist with eight readers, one appender and one thread that flips segment states.
 * The appender is the only thread with a fixed amount of work, so its end sets the flag that stops
 * the others. Readers count wrong answers in a shared atomic, and the totals are compared once the
 * threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "schemas/segment_playlist.hpp"
#include "support/time_points.hpp"

using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

namespace {
using korvane::test::ticks;

} // namespace

// Readers, an appender and state changes at once.
TEST(SegmentPlaylist, ConcurrentReadersAppenderAndStateChanges) {
    segment_playlist_t list(ticks(0));
    constexpr int segments = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int r = 0; r < 8; ++r) {
        threads.emplace_back([&, r] {
            while (!done.load()) {
                const auto n = list.size();
                if (n == 0)
                    continue;
                // Picks the middle of a segment known to exist, as segments are 9000 ticks long
                // and the list only grows. With n = 10 and r = 3 the index is 73 % 10 = 3 and t =
                // 31500, inside [27000, 36000).
                const auto t = ticks(static_cast<long long>((n * 7 + r) % n) * 9000 + 4500);
                const auto i = list.indexForTime(t, false);
                if (!i) {
                    ++bad;
                    continue;
                }
                const auto s = list.get_segment(*i);
                if (!(s.start_time <= t && t < s.end_time))
                    ++bad;
                (void)list.download_progress();
                (void)list.next_right_nongap(*i);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < segments; ++i) {
            if (i % 10 == 0) {
                list.add_segment(std::nullopt, ticks(9000), segment_info_t::missing, std::nullopt);
            } else {
                list.add_segment("s", ticks(9000), segment_info_t::missing, std::nullopt);
            }
        }
    });
    threads.emplace_back([&] {
        std::size_t k = 0;
        while (!done.load()) {
            const auto n = list.size();
            if (n == 0)
                continue;
            list.set_state(k % n, (k & 1) ? segment_info_t::available : segment_info_t::missing);
            ++k;
        }
    });
    // Index 8 is the appender, started after readers 0 to 7. It has to be joined before the flag
    // is set, or the other threads could stop while segments are still being added.
    threads[8].join();
    done = true;
    for (std::size_t i = 0; i < threads.size(); ++i)
        if (i != 8)
            threads[i].join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(segments));
    std::size_t missing = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        missing += list.state(i) == segment_info_t::missing;
    EXPECT_FLOAT_EQ(list.download_progress(),
                    1.0f - static_cast<float>(missing) / static_cast<float>(segments));
}
