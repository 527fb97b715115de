#pragma once

// The other muxers' files written at build time and ffmpeg's framemd5 of each.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace muxer_fixtures {

inline const std::vector<const char*> video_files = {
    "gst_mp4mux", "gst_qtmux", "gst_audio_first", "gst_frag_av", "vlc_mp4", "vlc_mp4frag", "ffmpeg_av"};

// Test binaries sit one folder below the one the fixtures are written to.
inline std::string path(const std::string& name) {
    return std::string(KORVANE_TEST_BINARY_DIR) + "/../muxer_fixtures/" + name;
}

inline std::string read(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("no fixture " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> framemd5(const std::string& name) {
    std::ifstream in(path(name + ".framemd5"));
    if (!in)
        throw std::runtime_error("no fixture " + name + ".framemd5");
    std::vector<std::string> sums;
    for (std::string line; std::getline(in, line);)
        sums.push_back(line);
    return sums;
}

} // namespace muxer_fixtures
