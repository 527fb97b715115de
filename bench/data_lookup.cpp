// How long a frame lookup of tracking data stalls the caller (block false) when playback first
// needs a segment, against a plain JSON parse of the same segment's bytes.
//
//   bench_data_lookup [segments] [items]
//
// Playback walks the stream at 25 frames a second from its start, as a playback clock asks.
// Printed: the median plain parse of one segment and the reader's own parse of it, the worst
// lookup over all frames, after the first segment, and at the first frame of each segment; the
// ratios are over the plain parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/memory_segment_provider.hpp"
#include "tracking_segments.hpp"
#include "videotools/scrubber/sensors/sensor_reader.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double micros(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const int segments = argc > 1 ? std::atoi(argv[1]) : 30;
    const int items = argc > 2 ? std::atoi(argv[2]) : 23;
    korvane::test::memory_segment_provider_t playlist("tracking");
    std::vector<std::string> texts;
    for (int i = 0; i < segments; ++i) {
        texts.push_back(bench::tracking_segment_json(i * 2000LL, items));
        playlist.add(time_point_t(180000), texts.back());
    }

    std::vector<double> parses;
    for (const auto& text : texts) {
        const auto start = clock_type::now();
        const auto json = nlohmann::json::parse(text);
        parses.push_back(micros(clock_type::now() - start));
        if (json.empty())
            return 1;
    }
    std::nth_element(parses.begin(), parses.begin() + parses.size() / 2, parses.end());
    const double parse = parses[parses.size() / 2];

    korvane::sensor_reader_t parser(korvane::segment_provider_t{}, std::nullopt);
    std::vector<double> reads;
    for (const auto& text : texts) {
        const std::vector<char> bytes(text.begin(), text.end());
        const auto start = clock_type::now();
        const auto frames =
            parser.parse_segment(bytes, {0, time_point_t(0), time_point_t(180000), false, false, true});
        reads.push_back(micros(clock_type::now() - start));
        if (frames.empty())
            return 1;
    }
    std::nth_element(reads.begin(), reads.begin() + reads.size() / 2, reads.end());
    const double read = reads[reads.size() / 2];
    korvane::sensor_reader_t::source_t source(
        playlist.provider(), std::nullopt,
        [&](const std::vector<char>& bytes, const korvane::sensor_reader_t::source_t::metadata_t& info) {
            return parser.parse_segment(bytes, info);
        },
        std::nullopt);

    double worst = 0, worst_first = 0, worst_later = 0;
    int misses = 0;
    for (long long t = 0; t < segments * 2000LL; t += 40) {
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        const auto start = clock_type::now();
        const auto context = source.get_context(time_point_t(t * 90), false, now);
        const double took = micros(clock_type::now() - start);
        misses += context ? 0 : 1;
        worst = std::max(worst, took);
        if (t % 2000 == 0)
            worst_first = std::max(worst_first, took);
        // After the first segment its neighbours are loaded ahead.
        if (t >= 2000)
            worst_later = std::max(worst_later, took);
        // A frame's time passes, as on a display refresh.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Seeks from one far segment to the next while the loader still reads the previous one's
    // neighbours: a lookup then waits for that run as well as for its own segment.
    korvane::sensor_reader_t::source_t seeking(
        playlist.provider(), std::nullopt,
        [&](const std::vector<char>& bytes, const korvane::sensor_reader_t::source_t::metadata_t& info) {
            return parser.parse_segment(bytes, info);
        },
        std::nullopt);
    double worst_seek = 0;
    for (int i = 1; i < segments; i += 4) {
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        const auto start = clock_type::now();
        const auto context = seeking.get_context(time_point_t((i * 2000LL + 1000) * 90), false, now);
        worst_seek = std::max(worst_seek, micros(clock_type::now() - start));
        misses += context ? 0 : 1;
    }

    std::printf("segments %d of %zu bytes, %d items a frame\n", segments, texts.front().size(), items);
    std::printf("plain parse of one segment (median): %.0f us\n", parse);
    std::printf("the reader's parse of one segment (median): %.0f us (%.2f x parse)\n", read, read / parse);
    std::printf("worst lookup: %.0f us (%.2f x parse)\n", worst, worst / parse);
    std::printf("worst lookup after the first segment: %.0f us (%.2f x parse)\n", worst_later,
                worst_later / parse);
    std::printf("worst lookup at a segment's first frame: %.0f us (%.2f x parse)\n", worst_first,
                worst_first / parse);
    std::printf("worst lookup after a seek: %.0f us (%.2f x parse)\n", worst_seek, worst_seek / parse);
    std::printf("lookups without a context: %d\n", misses);
    return 0;
}
