#pragma once

// Media times of the tests, in the 90 kHz ticks of the players' clock.

#include "utils/fixed_point.hpp"

namespace korvane::test {

inline time_point_t ticks(long long count) {
    return time_point_t(count);
}

inline time_point_t ms(long long milliseconds) {
    return time_point_t(milliseconds * 90);
}

inline time_point_t seconds(double s) {
    return time_point_t::from_seconds(s);
}

} // namespace korvane::test
