#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"

namespace {

using korvane::sensor_reader_t;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;

time_point_t ms(long long milliseconds) {
    return time_point_t(milliseconds * 90);
}

// Frames every 100 ms of [first, first + 2 s), with a new item id in each frame, so that every
// parse inserts metadata.
std::string segment_json(long long first) {
    std::string json = "[";
    for (long long t = first; t < first + 2000; t += 100) {
        if (t != first)
            json += ",";
        json += R"({"Timestamp": )" + std::to_string(t) +
                R"(, "Items": [{"id": 1, "x": 1, "y": 2}, {"id": )" + std::to_string(1000 + t) +
                R"(, "name": "n", "x": 3, "y": 4}]})";
    }
    return json + "]";
}

// The caller looks up trails and metadata while the loader parses segments (writing metadata)
// and a download thread delivers segments into the playlist.
TEST(DataReaderThreads, LookupsRunBesideTheLoaderAndDownloads) {
    constexpr std::size_t count = 12;
    memory_segment_provider_t playlist("tracking");
    for (std::size_t i = 0; i < count; ++i)
        playlist.add(ms(2000), "", state_t::missing);
    sensor_reader_t reader(playlist.provider(), std::nullopt);

    std::atomic<bool> done{false};
    std::thread download([&] {
        for (std::size_t i = 0; i < count; ++i) {
            playlist.set_bytes(i, segment_json(static_cast<long long>(i) * 2000));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread metadata([&] {
        std::size_t seen = 0;
        while (!done) {
            seen = std::max(seen, reader.metadata().size());
            (void)reader.metadata("1");
        }
        EXPECT_GT(seen, 0u);
    });

    // Until every segment has answered once: the first answers lag a round behind the downloads.
    std::vector<bool> answered(count, false);
    std::size_t left = count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto t = ms(static_cast<long long>(i) * 2000 + 1050);
            if (reader.get_trails(t, time_point_t(450000), false) && !answered[i]) {
                answered[i] = true;
                --left;
            }
            (void)reader.is_buffering(t);
        }
    }
    download.join();
    done = true;
    metadata.join();
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(reader.metadata().size(), 1 + count * 20);
}

} // namespace
