#pragma once

#include <variant>

#include "utils/fixed_point.hpp"

namespace korvane {

// How long a tracking lookup may wait for late live data: until the first counted frame has been
// waited for once (then as long as that wait lasted), for as long as allowed, or for data at most
// `max_lag` late. Recorded readers take `max_lag` as their margin.
struct lag_strategy_wait_second_t {};
struct lag_strategy_wait_all_t {};
struct lag_strategy_wait_some_t {
    time_point_t max_lag;
};

using lag_strategy_t =
    std::variant<lag_strategy_wait_second_t, lag_strategy_wait_all_t, lag_strategy_wait_some_t>;

} // namespace korvane
