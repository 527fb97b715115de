// Times the m3u8 pass on a 100,000-segment playlist against a plain full parse of the same bytes
// (read all, split lines, strtof), and the incremental pass after 1,000 appended entries against
// its share of the first pass. Prints the ratios and their goals.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "schemas/m3u8_reader.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int segments = 100000;
constexpr int appended = 1000;
// The fastest of these runs counts, so one slowed by other load on the machine does not shift a
// ratio.
constexpr int repeats = 7;

// Numbering starts at first, so entries(0, 100000) followed by entries(100000, 1000) continues
// without a gap or a repeated name. Each entry here takes 39 bytes, well within the 96-byte
// buffer.
std::string entries(int first, int count) {
    std::string text;
    char line[96];
    for (int i = first; i < first + count; ++i) {
        std::snprintf(line, sizeof line, "#EXTINF:2.0020001,\ncam1/seg_%06d.mp4\n", i);
        text += line;
    }
    return text;
}

// The stream closes on return, which hands the text to the system before a timed pass opens the
// file.
void write(const std::filesystem::path& path, const std::string& text, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
}

// Best of several runs, in seconds.
template <typename F> double best(F&& run) {
    double fastest = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = clock_type::now();
        run();
        fastest = std::min(fastest, std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return fastest;
}

// The state comes in by value, so the caller's copy stays as it was and every repeat can resume
// from the same point. Segments are added to count, which the caller must zero first.
korvane::m3u8_read_state_t counting_pass(const std::filesystem::path& path, korvane::m3u8_read_state_t state,
                                         std::size_t& count) {
    korvane::m3u8_callbacks_t callbacks;
    callbacks.on_segment = [&](const korvane::m3u8_segment_info_t&) { ++count; };
    return korvane::read_m3u8(path, callbacks, state);
}

std::size_t plain_parse(const std::filesystem::path& path) {
    // Opening at the end makes tellg give the file's size, so the text is allocated once; seekg
    // then goes back for the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then becomes size + 1 and the
        // loop stops.
        if (end == std::string::npos)
            end = text.size();
        // The views point into text, which must stay alive and unchanged while they are used.
        lines.emplace_back(text.data() + pos, end - pos);
        pos = end + 1;
    }
    std::size_t count = 0;
    float total = 0;
    for (const auto line : lines) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            // Skips the 8 characters of "#EXTINF:"; strtof stops at the comma, so "2.0020001,"
            // needs no copy of its own.
            total += std::strtof(line.data() + 8, nullptr);
            ++count;
        }
    }
    // Using the sum in the result keeps the strtof calls from being optimised away.
    return total > 0 ? count : 0;
}

} // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_m3u8_read." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "cam1.m3u8";
    const std::string header = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ALLOW-CACHE:YES\n"
                               "#EXT-X-TARGETDURATION:10\n";
    write(path, header + entries(0, segments), false);

    std::size_t count = 0;
    const double pass_time = best([&] {
        // Without this reset, seven repeats would add up to 700,000 and fail the check at the end.
        count = 0;
        counting_pass(path, {}, count);
    });
    std::size_t plain_count = 0;
    const double plain_time = best([&] { plain_count = plain_parse(path); });

    // the reader's first pass fills a playlist (and checks each segment's file)
    double fill_time = 0;
    {
        boost::asio::io_context context;
        // Keeps run() from returning while no work is queued between readers.
        auto guard = boost::asio::make_work_guard(context);
        std::thread runner([&] { context.run(); });
        fill_time = best([&] {
            // Each repeat fills a new playlist, and the time includes destroying both objects, the
            // reader before the playlist it refers to.
            korvane::schemas::segment_playlist_t playlist(korvane::time_point_t(0));
            korvane::m3u8_reader_t reader(path, playlist, context.get_executor(), nullptr, 3600.0f,
                                          std::nullopt);
        });
        // Must come before the join, which would otherwise wait forever on run().
        guard.reset();
        runner.join();
    }

    std::size_t ignored = 0;
    // Taken before the append, so the timed passes below start where the first 100,000 segments
    // end.
    const auto state = counting_pass(path, {}, ignored);
    write(path, entries(segments, appended), true);
    std::size_t appended_count = 0;
    const double next_time = best([&] {
        appended_count = 0;
        counting_pass(path, state, appended_count);
    });

    // 1,000 / 100,000 = 0.01: after a first pass of 50 ms the share is 0.5 ms, and a next pass of
    // 1 ms prints 2.00.
    const double fraction = static_cast<double>(appended) / segments;
    std::printf("first pass: %zu segments in %.2f ms; plain parse: %zu in %.2f ms; ratio %.2f (goal <= 2)\n",
                count, pass_time * 1e3, plain_count, plain_time * 1e3, pass_time / plain_time);
    std::printf("first pass filling a playlist: %.2f ms\n", fill_time * 1e3);
    std::printf(
        "pass after %d appended: %zu segments in %.3f ms; cost / (first pass x %.3f) = %.2f (goal <= 3)\n",
        appended, appended_count, next_time * 1e3, fraction, next_time / (pass_time * fraction));

    // With an error code, a failed cleanup does not throw and the exit status still reflects the
    // counts.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Only the two segment counts decide the exit status; a missed ratio goal is just printed.
    return count == static_cast<std::size_t>(segments) && appended_count == static_cast<std::size_t>(appended)
               ? 0
               : 1;
}
