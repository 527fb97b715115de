#pragma once

// Checks and conversions for segment lists that come from outside (the server's playlist
// replies, a directory's "playlist.json"), and the merge of a server reply into a playlist.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/fixed_point.hpp"

namespace korvane {
namespace schemas {
class segment_playlist_t;
}

// Seconds as 90 kHz ticks: the single-precision product, truncated toward zero. Throws
// std::runtime_error for a negative, non-finite or implausibly long duration.
time_point_t segment_duration_ticks(float seconds);

// A server's segment path may be used below a local directory and in an m3u8 line: relative,
// not empty, no ".." component, no NUL or other control character.
bool is_valid_segment_path(std::string_view path);

// A stream name used as a file name: not empty, no "/" or NUL, not "." or "..".
bool is_valid_stream_file_name(std::string_view name);

struct playlist_merge_t {
    std::size_t old_size = 0;
    std::size_t appended = 0;
    // Why the merge stopped early; the segments appended before it stay.
    std::optional<std::string> error;
};

// Appends the reply's segments that the playlist does not hold yet, by their "number". A
// segment with an invalid path is appended as broken, so the timeline keeps its place.
playlist_merge_t merge_playlist_reply(const nlohmann::json& reply, schemas::segment_playlist_t& playlist,
                                      const std::string& stream_name);

} // namespace korvane
