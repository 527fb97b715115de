#pragma once

// The start times of the frames around a time, in playlist time, ascending: one segment's frames
// and possibly those of its neighbours.

#include <cstddef>
#include <optional>
#include <vector>

#include "utils/fixed_point.hpp"

namespace korvane {

struct seek_info_t {
    std::vector<time_point_t> frame_times;

    // Appends each time, relative to its segment, plus the segment's start.
    void add_frames(const std::vector<time_point_t>& times, time_point_t segment_start);
    // The last listed time at or before t; nothing when t is before the first or at or after the
    // last (where the last frame ends is not known).
    std::optional<std::size_t> locate(time_point_t t) const;
    // More than `before` frames before the frame at t and at least `after` frames from it on.
    bool covers(time_point_t t, std::size_t before, std::size_t after) const;
};

} // namespace korvane
