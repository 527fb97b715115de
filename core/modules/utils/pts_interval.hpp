#pragma once

#include <cstdint>
#include <ostream>

namespace korvane {

// [pts, pts + duration) in units of 1/timescale s.
struct pts_interval_t {
    std::int64_t pts = 0;
    std::int64_t duration = 0;
    std::int32_t timescale = 0;

    friend std::ostream& operator<<(std::ostream& os, const pts_interval_t& i) {
        // Printed from any input: an end beyond the count is shown as its float only.
        std::int64_t end = 0;
        const bool fits = !__builtin_add_overflow(i.pts, i.duration, &end);
        const float scale = static_cast<float>(i.timescale);
        if (!fits)
            return os << '[' << i.pts << '(' << static_cast<float>(i.pts) / scale << ')' << " - ("
                      << (static_cast<float>(i.pts) + static_cast<float>(i.duration)) / scale << ')' << ']'
                      << " / " << i.timescale;
        return os << '[' << i.pts << '(' << static_cast<float>(i.pts) / scale << ')' << " - " << end << '('
                  << static_cast<float>(end) / scale << ')' << ']' << " / " << i.timescale;
    }
};

} // namespace korvane
