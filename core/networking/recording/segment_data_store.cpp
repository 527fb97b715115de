/*
 * Remembers a stream's region and the playlist index at its centre, and judges from both whether a
 * segment is in range.
 */
#include "networking/recording/segment_data_store.hpp"

#include <cstdlib>

namespace korvane {

void segment_data_store_t::set_region(region_t region) {
    _region.store(region, std::memory_order_relaxed);
    const auto index = playlist().indexForTime(time_point_t::from_seconds(region.center), false);
    _center_index.store(index ? *index : no_index, std::memory_order_relaxed);
    handle_region(region);
}

bool segment_data_store_t::is_in_range(const schemas::segment_info_t& info) const {
    const auto c = _center_index.load(std::memory_order_relaxed);
    if (c != no_index) {
        // In range whatever the radius; c is not no_index here, so c + 1 cannot wrap.
        if (info.index == c || info.index == c + 1)
            return true;
        if (info.index < c) {
            const auto left = playlist().next_left_nongap(c);
            if (left && *left == info.index)
                return true;
        } else {
            const auto right = playlist().next_right_nongap(c);
            if (right && *right == info.index)
                return true;
        }
    }
    const auto r = region();
    const auto t = time_point_t::from_seconds(r.center);
    // Distance to the nearer end: with centre 20 s and radius 5 s, a segment from 24 s to 28 s is
    // 4 s away and in range.
    const auto d =
        std::min(std::llabs((info.start_time - t).count()), std::llabs((info.end_time - t).count()));
    return r.radius >= time_point_t(d).seconds();
}

} // namespace korvane
