/*
 * A start and a duration, with the end derived on demand, so that moving the start shifts the
 * whole span.
 */
#pragma once

#include <ostream>

#include "utils/fixed_point.hpp"

namespace korvane {

// The half-open span of playlist time [start, start + duration).
struct frame_interval_t {
    time_point_t start;
    time_point_t duration;

    time_point_t start_time() const { return start; }
    // The addition throws std::overflow_error when the end does not fit the count; contains,
    // overlaps and printing can pass that on.
    time_point_t end_time() const { return start + duration; }

    bool contains(time_point_t t) const { return start <= t && t < end_time(); }

    // Intervals that only touch do not overlap.
    bool overlaps(const frame_interval_t& other) const {
        // The shared part runs from the later start to the earlier end. [0, 10) and [10, 20) give
        // 10 < 10, so no overlap; an empty interval overlaps nothing, even inside another.
        const auto later_start = start < other.start ? other.start : start;
        const auto earlier_end = end_time() < other.end_time() ? end_time() : other.end_time();
        return later_start < earlier_end;
    }

    friend bool operator==(const frame_interval_t&, const frame_interval_t&) = default;

    friend std::ostream& operator<<(std::ostream& out, const frame_interval_t& interval) {
        return out << "[" << interval.start << " - " << interval.end_time() << "]";
    }
};

} // namespace korvane
