/*
 * Runs several threads against the memory store and the disk writer and checks that a reader gets
 * one whole payload, never a mixture. Each payload can be recognised by its content, so a load can
 * be judged without knowing how the threads interleaved. Once the threads are joined, the final
 * state is compared with what the store or the disk holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/segment_disk_writer.hpp"
#include "support/scratch_dir.hpp"

using korvane::memory_segment_store_t;
using korvane::segment_data_store_t;
using korvane::segment_disk_writer_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

namespace {

using data_t = segment_data_store_t::data_t;

data_t bytes(const std::string& text) {
    return std::make_shared<const std::vector<char>>(text.begin(), text.end());
}

// The entries share one name, so the tests tell segments apart by index alone.
void fill(segment_playlist_t& list, std::size_t n, const char* name) {
    for (std::size_t i = 0; i < n; ++i)
        list.add_segment(name, time_point_t(450000), segment_info_t::missing, std::nullopt);
}

} // namespace

// Writes, loads, region changes and fill states at once.
// Each thread does a fixed amount of work, so a lock that favours readers cannot stall the test.
TEST(MemorySegmentStore, ConcurrentWriteLoadAndRegion) {
    segment_playlist_t list(time_point_t(0));
    fill(list, 200, "s.mp4");
    memory_segment_store_t store(list, "cam", false);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < 5; ++round)
            for (std::size_t i = 0; i < 200; ++i)
                store.write(i, bytes(std::to_string(i)));
    });
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            std::size_t i = static_cast<std::size_t>(r);
            // 7 and 200 have no common factor, so 2000 steps visit each index ten times, and the
            // four readers start at different ones.
            for (int n = 0; n < 2000; ++n, i += 7) {
                const auto result = store.load(i % 200);
                // A load without data is no error here: the segment may be unwritten yet or
                // outside the region.
                if (const auto* data = std::get_if<data_t>(&result)) {
                    if (!*data || std::string((*data)->begin(), (*data)->end()) != std::to_string(i % 200))
                        ++bad;
                }
                (void)store.get_buffer_fill_state();
            }
        });
    }
    threads.emplace_back([&] {
        float center = 0;
        for (int n = 0; n < 300; ++n) {
            store.set_region({center, 20});
            // The centre climbs by 13 to 910, the first value above 900, and then returns to 0.
            // 300 rounds make a little over four sweeps.
            center = center > 900 ? 0 : center + 13;
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // the states still match what the store holds
    for (std::size_t i = 0; i < 200; ++i) {
        const auto result = store.load(i);
        EXPECT_EQ(std::holds_alternative<data_t>(result), list.state(i) == segment_info_t::available) << i;
    }
}

// Two writers of one segment never share a temporary file: the result is one whole payload.
TEST(SegmentDiskWriter, ConcurrentWritesOfOneSegment) {
    korvane::test::scratch_dir_t dir;
    segment_playlist_t list(time_point_t(0));
    fill(list, 1, "cam/a.mp4");
    segment_disk_writer_t store(list, "cam", dir.path(), false);
    // The payloads differ in both length and character, so a mixed or shortened file equals
    // neither.
    const std::string one(200000, '1');
    const std::string two(100000, '2');
    std::vector<std::thread> threads;
    for (const auto* payload : {&one, &two})
        threads.emplace_back([&, payload] {
            for (int i = 0; i < 20; ++i)
                store.write(0, bytes(*payload));
        });
    for (auto& t : threads)
        t.join();
    const auto text = dir.read("cam/a.mp4");
    EXPECT_TRUE(text == one || text == two) << text.size();
}
