/*
 * Drives the segment-backed sensor readers from several threads at once, then checks exact totals
 * once the threads have joined. The first test lets one thread deliver segments while another
 * lists metadata and the main thread looks up trails until each segment has answered. The second
 * adds streams to a combined reader while two threads query it. In both, an atomic flag ends the
 * polling loops, and it is raised after the last delivery or addition, so the queries overlap the
 * whole change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_segment_provider.hpp"
#include "support/time_points.hpp"
#include "videotools/scrubber/sensors/multi_sensor_stream_reader.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"

namespace {

using korvane::multi_sensor_stream_reader_t;
using korvane::sensor_reader_t;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;

using korvane::test::ms;
// Frames every 100 ms of [first, first + 2 s), with a new item id in each frame, so that every
// parse inserts metadata.
std::string segment_json(long long first) {
    // With first = 2000 the frames run from 2000 to 3900 and bring the ids 3000 to 4900. Segments
    // that start 2000 ms apart therefore share no id but "1", which the metadata total at the end
    // of the first test relies on.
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
    // All segments are listed before the reader exists, without bytes; the download thread fills
    // them in later by index, so the number of segments stays fixed during the race.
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
            // Halfway between two frames and away from the segment's edges: segment 3 is asked at
            // 7050, between its frames at 7000 and 7100.
            const auto t = ms(static_cast<long long>(i) * 2000 + 1050);
            // The lookup stands first in the condition so that it also runs for segments that have
            // answered, which keeps the load up until the last one does.
            if (reader.get_trails(t, time_point_t(450000), false) && !answered[i]) {
                answered[i] = true;
                --left;
            }
            (void)reader.is_buffering(t);
        }
    }
    download.join();
    // Raised after the lookups and the downloads, so the metadata thread has polled through both;
    // joining it before would never return.
    done = true;
    metadata.join();
    EXPECT_EQ(left, 0u);
    // Item "1" counts once however many frames repeat it, and the 12 segments add 20 ids each: 1 +
    // 240 = 241.
    EXPECT_EQ(reader.metadata().size(), 1 + count * 20);
}

// Tracking streams join the session while the refresh thread reads all of them and another
// thread asks whether they buffer.
TEST(DataReaderThreads, StreamsAreAddedWhileTheReaderIsRead) {
    constexpr std::size_t streams = 8;
    std::vector<memory_segment_provider_t> playlists;
    for (std::size_t i = 0; i < streams; ++i) {
        playlists.emplace_back("tracking");
        for (long long first = 0; first < 6000; first += 2000)
            playlists.back().add(ms(2000), segment_json(first));
    }
    multi_sensor_stream_reader_t reader(korvane::lag_strategy_wait_some_t{time_point_t(0)});
    std::atomic<bool> added{false};
    std::atomic<std::size_t> largest{0};
    auto read = [&](bool full) {
        while (!added) {
            if (full) {
                const auto frame = reader.get(ms(1050), time_point_t(450000));
                // Loading and then storing the maximum is no lost update here, since the refresh
                // thread is the one writer.
                largest = std::max(largest.load(), frame.size());
                // The stream count is read after the frame was made and streams are only added, so
                // one that joins in between can make the right side larger but not smaller.
                EXPECT_LE(frame.size(), reader.tracking_streams().size());
            } else {
                (void)reader.is_buffering(ms(1050));
            }
        }
    };
    std::thread refresh(read, true);
    std::thread buffering(read, false);
    for (auto& playlist : playlists) {
        korvane::schemas::recording_t::tracking_stream_t stream;
        stream.name = playlist.provider().stream_name;
        reader.add_hls_stream({playlist.provider(), stream});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    added = true;
    refresh.join();
    buffering.join();
    EXPECT_GT(largest.load(), 0u);
    EXPECT_EQ(reader.tracking_streams().size(), streams);
    EXPECT_EQ(reader.get(ms(1050), time_point_t(450000)).size(), streams);
}

} // namespace
