#pragma once

// The segmented recordings written at build time by tools/make_segment_fixtures.

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mp4_boxes.hpp"
#include "schemas/segment_load_result.hpp"
#include "utils/fixed_point.hpp"
#include "videotools/scrubber/container/video_file.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"

namespace segment_test {

inline const std::vector<std::string> streams = {"h264_bf0", "h264_bf2", "h265_bf0", "h265_bf2"};
inline constexpr std::size_t segment_count = 3;
inline constexpr std::size_t frames_per_segment = 30;
inline constexpr korvane::time_point_t segment_length(180000);
inline constexpr korvane::time_point_t frame_length(6000);

inline std::string stream_dir(const std::string& stream) {
#ifdef DECODE_FIXTURES_IN_PARENT
    return std::string(KORVANE_TEST_BINARY_DIR) + "/../segment_fixtures/" + stream;
#else
    return std::string(KORVANE_TEST_BINARY_DIR) + "/segment_fixtures/" + stream;
#endif
}

inline std::string read_segment(const std::string& stream, std::size_t index) {
    const auto path = stream_dir(stream) + "/seg" + std::to_string(index) + ".mp4";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("no fixture " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Segment-local presentation times of the segment's frames.
inline std::vector<korvane::time_point_t> frame_times(const std::string& stream, std::size_t index) {
    const auto bytes = read_segment(stream, index);
    return korvane::video_file_t::load(std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end()))
        ->frame_times();
}

// Bytes for segment `index` of the first stream that fail a seek's feed, and the seek's answer:
// without its avcC the segment's samples carry no format description, so a decoder without a
// session has none to make one from (sought again); bytes that do not parse are skipped to the
// segment's end.
struct failing_segment_t {
    const char* name;
    std::string bytes;
    korvane::seek_error_t error;
    std::optional<korvane::time_point_t> try_here;
};

inline std::vector<failing_segment_t> failing_segments(std::size_t index) {
    return {
        {"no session", mp4_boxes::without_box(read_segment(streams.front(), index), "avcC"),
         korvane::seek_error_t::session_uninitialized, std::nullopt},
        {"no segment", "not a segment", korvane::seek_error_t::segment_broken,
         korvane::time_point_t(segment_length.count() * static_cast<long long>(index + 1))},
    };
}

} // namespace segment_test
