/*
 * Keeps one running byte total that shrinks exponentially with elapsed time, and divides it by tau
 * to give a rate. Adding stores the decayed total and its time; reading only computes the decay.
 */
#include "utils/bandwidth_averager.hpp"

#include "utils/trace.hpp"

#include <algorithm>
#include <cmath>

namespace korvane {

bandwidth_averager_t::bandwidth_averager_t(double tau_seconds, clock_t clock)
    : _tau(tau_seconds), _clock(std::move(clock)) {}

std::chrono::microseconds bandwidth_averager_t::steady_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

double bandwidth_averager_t::unsafe_decay(std::chrono::microseconds now) const {
    if (!_has_last)
        return 0.0;
    // Intervals are floored at 1 ms, like every measured interval of the downloads.
    double delta = std::max(std::chrono::duration<double>(now - _last).count(), 0.001);
    TRACE2_L(2, boost::format("delta %ss") % delta);
    return std::exp(-delta / _tau);
}

double bandwidth_averager_t::add(std::size_t bytes) {
    auto now = _clock();
    std::lock_guard lock(_mutex);
    // The old total is aged before the new bytes join at full weight: with tau 2 s, a first 1000
    // bytes give 500 B/s, and 2 s later current() gives about 184.
    _sum = unsafe_decay(now) * _sum + static_cast<double>(bytes);
    _last = now;
    _has_last = true;
    return _sum / _tau;
}

double bandwidth_averager_t::current() const {
    auto now = _clock();
    std::lock_guard lock(_mutex);
    return unsafe_decay(now) * _sum / _tau;
}

} // namespace korvane
