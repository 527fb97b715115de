/*
 * Turns a token's remaining life and the results so far into the next wait; after_success and
 * after_failure also move the stored floor and retry wait on, so call them once per result.
 */
#include "networking/api/renewal_schedule.hpp"

#include <algorithm>

namespace korvane {

renewal_schedule_t::duration_t renewal_schedule_t::delay_until_renewal(time_point_t expiry,
                                                                       time_point_t now) {
    auto left = std::chrono::duration_cast<duration_t>(expiry - now);
    return left <= lead_time ? duration_t{0} : left - lead_time;
}

renewal_schedule_t::duration_t renewal_schedule_t::initial(time_point_t expiry, time_point_t now) const {
    return delay_until_renewal(expiry, now);
}

renewal_schedule_t::duration_t renewal_schedule_t::after_success(time_point_t expiry, time_point_t now) {
    retry = first_retry;
    auto delay = delay_until_renewal(expiry, now);
    if (delay >= floor) {
        floor = first_floor;
        return delay;
    }
    delay = floor;
    // A renewed token with 6 s left gives a delay of 1 s, under the floor, so repeated short
    // tokens wait 5, 10, 20 s and so on up to 300 s.
    floor = std::min(floor * 2, max_floor);
    return delay;
}

renewal_schedule_t::duration_t renewal_schedule_t::after_failure() {
    auto delay = retry;
    retry = std::min(retry * 2, max_retry);
    return delay;
}

} // namespace korvane
