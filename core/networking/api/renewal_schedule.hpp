#pragma once

// When the next token renewal runs. Normally 5 s before expiry, or at once. After a renewal the
// next waits at least a floor that starts at 5 s and doubles (to 5 min) while renewed tokens come
// back near or past their expiry, so a server handing out short-lived tokens is not asked in a
// loop. Failures worth retrying wait 1 s, doubling to 60 s, until a renewal succeeds.

#include <chrono>

namespace korvane {

class renewal_schedule_t {
public:
    using time_point_t = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using duration_t = std::chrono::milliseconds;

    static constexpr duration_t lead_time{5000};
    static constexpr duration_t first_floor{5000};
    static constexpr duration_t max_floor{300000};
    static constexpr duration_t first_retry{1000};
    static constexpr duration_t max_retry{60000};

    // The plain rule: time left in whole milliseconds (truncated) minus the lead time, 0 when
    // at most the lead time is left.
    static duration_t delay_until_renewal(time_point_t expiry, time_point_t now);

    // The first renewal after construction: the plain rule.
    duration_t initial(time_point_t expiry, time_point_t now) const;
    duration_t after_success(time_point_t expiry, time_point_t now);
    duration_t after_failure();

private:
    duration_t floor = first_floor;
    duration_t retry = first_retry;
};

} // namespace korvane
