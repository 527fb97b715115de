#pragma once

#include <chrono>

namespace korvane {

// Retry delays that double after each failure in a row, up to a longest delay, and start over
// at the first after a success. Not thread safe: its owner guards it like its other state.
class exponential_backoff_t {
public:
    using duration_t = std::chrono::milliseconds;

    constexpr exponential_backoff_t(duration_t first, duration_t longest) noexcept
        : _first(first), _longest(longest), _next(first) {}

    // The delay before the retry of this failure; the one after it is twice as long.
    constexpr duration_t next() noexcept {
        const auto delay = _next < _longest ? _next : _longest;
        _next = delay > _longest / 2 ? _longest : delay * 2;
        return delay;
    }

    // A success or a failure that is not retried: the next delay is the first again.
    constexpr void reset() noexcept { _next = _first; }

    constexpr duration_t first() const noexcept { return _first; }

private:
    duration_t _first;
    duration_t _longest;
    duration_t _next;
};

} // namespace korvane
