// Arbitrary bytes as a stream's "playlist.json": loading either throws a standard exception or
// gives a playlist whose segments start at the offset and follow each other.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "networking/recording/load_playlist_for_stream.hpp"
#include "schemas/segment_playlist.hpp"

namespace {

// Each input overwrites one playlist.json in a temporary folder made once per process, then loads
// it back by folder and stream name. The segments are walked with a running start time, and a gap,
// an overlap or a missing path traps, while a standard exception just ends the input.
const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-playlist-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        // An ofstream does not create directories, so without this one the write would fail
        // silently.
        std::filesystem::create_directories(std::filesystem::path(pattern) / "s_segments");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner scope closes the stream, so the bytes are flushed before the load; trunc drops
        // the tail of a longer earlier input.
        std::ofstream out(folder() / "s_segments" / "playlist.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto playlist = korvane::load_playlist_for_stream(folder(), "s", korvane::time_point_t(90000));
        korvane::time_point_t start(90000);
        for (std::size_t i = 0; i < playlist->size(); ++i) {
            auto s = playlist->get_segment(i);
            // The first segment must start at 90000; if it ends at 270000, the next must start
            // there. Zero length passes.
            if (s.start_time != start || s.end_time < s.start_time || !s.path)
                __builtin_trap();
            start = s.end_time;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
