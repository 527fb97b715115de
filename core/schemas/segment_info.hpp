#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "schemas/byte_range.hpp"
#include "schemas/segment_load_result.hpp"
#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"

namespace korvane::schemas {

// The longest duration a segment list from outside may give one segment: far beyond any real
// segment, and short enough that a playlist's sum of them cannot overflow its tick count.
inline constexpr float longest_segment_seconds = 1e7f;

// A copy of one segment of a playlist.
struct segment_info_t {
    enum state_t { missing = 0, not_on_disk = 1, available = 2, broken = 3 };

    std::size_t index = 0;
    time_point_t start_time;
    time_point_t end_time;
    std::optional<std::string> path;        // none for a gap
    std::optional<byte_range_t> byte_range; // none: the whole file
    state_t state = missing;

    frame_interval_t interval() const { return {start_time, end_time - start_time}; }

    std::optional<std::filesystem::path> absolute_path(const std::filesystem::path& base_dir) const;

    // The segment's bytes from disk; an empty pointer for a gap or (unless must_exist) a missing
    // file. Throws when the file is shorter than the segment.
    segment_data_t data(const std::filesystem::path& base_dir, bool must_exist) const;
};

std::ostream& operator<<(std::ostream& out, segment_info_t::state_t state);
std::ostream& operator<<(std::ostream& out, const segment_info_t& info);

} // namespace korvane::schemas
