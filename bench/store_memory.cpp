// Sweeps the download centre over a long recording held in a memory store, "downloading" every
// segment in range after each move as the downloader would, and prints the most bytes the store
// held right after a region change divided by the bytes of the segments in the new range (goal
// <= 1.0: eviction keeps memory to the region), and the peak resident size.
//
//   bench_store_memory [minutes] [segment seconds] [segment KiB] [radius seconds]

#include "networking/recording/memory_segment_store.hpp"
#include "schemas/segment_playlist.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using korvane::memory_segment_store_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const float segment_seconds = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 2.0f;
    const std::size_t segment_bytes = (argc > 3 ? std::atoi(argv[3]) : 256) * std::size_t(1024);
    const float radius = argc > 4 ? static_cast<float>(std::atof(argv[4])) : 10.0f;
    const std::size_t n = static_cast<std::size_t>(minutes * 60.0 / segment_seconds);

    segment_playlist_t playlist(time_point_t(0));
    for (std::size_t i = 0; i < n; ++i)
        playlist.add_segment("s" + std::to_string(i), time_point_t::from_seconds(segment_seconds),
                             segment_info_t::missing, std::nullopt);
    memory_segment_store_t store(playlist, "bench", false);

    // The store's bytes are counted through weak references: a buffer the store dropped expires.
    std::vector<std::weak_ptr<const std::vector<char>>> written(n);
    auto held_bytes = [&] {
        std::size_t total = 0;
        for (const auto& w : written)
            if (auto p = w.lock())
                total += p->size();
        return total;
    };

    double worst = 0;
    std::size_t moves = 0, writes = 0;
    const float end = static_cast<float>(n) * segment_seconds;
    for (float center = 0; center < end; center += 0.51f, ++moves) {
        store.set_region({center, radius});
        std::size_t in_range_bytes = 0;
        std::vector<std::size_t> to_write;
        for (std::size_t i = 0; i < n; ++i) {
            auto info = playlist.get_segment(i);
            if (!store.is_in_range(info))
                continue;
            in_range_bytes += segment_bytes;
            if (info.state < segment_info_t::available)
                to_write.push_back(i);
        }
        if (in_range_bytes > 0) {
            double ratio = static_cast<double>(held_bytes()) / static_cast<double>(in_range_bytes);
            if (ratio > worst)
                worst = ratio;
        }
        for (auto i : to_write) {
            auto data = std::make_shared<const std::vector<char>>(segment_bytes, 0x47);
            written[i] = data;
            store.write(i, std::move(data));
            ++writes;
        }
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("store_memory: %zu segments of %.1f s and %zu KiB, radius %.1f s, %zu moves, "
                "%zu writes\n",
                n, segment_seconds, segment_bytes / 1024, radius, moves, writes);
    std::printf("peak held / in range after set_region: %.3f (goal <= 1.0)\n", worst);
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return worst <= 1.0 ? 0 : 1;
}
