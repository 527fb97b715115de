#pragma once

#include "schemas/sensor_item.hpp"
#include "utils/fixed_point.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::schemas {

// One frame of tracking data: a time in milliseconds and the items tracked then.
struct sensor_frame_t {
    fixed_point_t<1000u, long long> timestamp;
    std::vector<sensor_item_t> items;
    std::optional<std::int64_t> utc_milliseconds;
};

// Reads "Timestamp"/"timestamp" and "Items"/"items"; the read items are appended.
void from_json(const nlohmann::json& j, sensor_frame_t& frame);
void to_json(nlohmann::json& j, const sensor_frame_t& frame);

} // namespace korvane::schemas
