#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace korvane {

// A byte-rate meter whose byte sum decays with time constant tau. Time comes from a steady clock
// (replaceable for tests), so a clock step never yields a negative interval.
class bandwidth_averager_t {
public:
    using clock_t = std::function<std::chrono::microseconds()>;

    explicit bandwidth_averager_t(double tau_seconds, clock_t clock = steady_now);

    // Adds the bytes and returns the rate in bytes per second.
    double add(std::size_t bytes);
    double current() const;

    static std::chrono::microseconds steady_now();

private:
    double unsafe_decay(std::chrono::microseconds now) const;

    mutable std::mutex _mutex;
    double _tau;
    double _sum = 0.0;
    std::chrono::microseconds _last{0};
    bool _has_last = false;
    clock_t _clock;
};

} // namespace korvane
