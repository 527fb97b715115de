#pragma once

#include "utils/fixed_point.hpp"

#include <glm/vec3.hpp>

#include <optional>

namespace korvane::schemas {

// The per-frame part of a tracked item.
struct sensor_item_framedata_t {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    std::optional<float> heartbeat;
    std::optional<float> speed;
    std::optional<float> distance;
    std::optional<int> fatigue_index;
    std::optional<bool> has_possession;
    std::optional<bool> is_pass_option;
    // Set by the readers of tracking data, never from JSON.
    std::optional<time_point_t> timestamp;
    std::optional<time_point_t> newest_data_timestamp;
};

} // namespace korvane::schemas
