#pragma once

// Times cross the bridge's interfaces as float seconds and are 90 kHz ticks inside.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "utils/fixed_point.hpp"

// The product by 90000, truncated toward zero. The product is taken in double precision, where it
// is exact for every float. Throws std::out_of_range for seconds that are not finite or too large.
inline korvane::time_point_t seconds_to_ticks(float seconds) {
    const double product = std::trunc(static_cast<double>(seconds) * 90000.0);
    const double limit = std::ldexp(1.0, std::numeric_limits<long long>::digits);
    if (!(product > -limit && product < limit))
        throw std::out_of_range("time of " + std::to_string(seconds) + " s has no 90 kHz count");
    return korvane::time_point_t(static_cast<long long>(product));
}

inline float ticks_to_seconds(korvane::time_point_t ticks) {
    return ticks.seconds();
}
