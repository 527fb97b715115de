/*
 * Keeps frame start times in a sorted list and answers where a time falls in it.
 */
#include "videotools/scrubber/playback/seek_info.hpp"

#include <algorithm>

namespace korvane {

void seek_info_t::add_frames(const std::vector<time_point_t>& times, time_point_t segment_start) {
    frame_times.reserve(frame_times.size() + times.size());
    for (const auto t : times)
        frame_times.push_back(t + segment_start);
}

std::optional<std::size_t> seek_info_t::locate(time_point_t t) const {
    const auto after = std::upper_bound(frame_times.begin(), frame_times.end(), t);
    if (after == frame_times.begin() || after == frame_times.end())
        return std::nullopt;
    return static_cast<std::size_t>(after - frame_times.begin()) - 1;
}

bool seek_info_t::covers(time_point_t t, std::size_t before, std::size_t after) const {
    const auto p = locate(t);
    // The strict comparisons keep *p - before and *p + after valid indexes: with 9 times and *p =
    // 5, after may be at most 3.
    return p && *p > before && frame_times.size() - *p > after;
}

} // namespace korvane
