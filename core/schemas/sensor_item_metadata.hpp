#pragma once

#include <optional>
#include <string>

namespace korvane::schemas {

// The descriptive part of a tracked item.
struct sensor_item_metadata_t {
    std::optional<std::string> name;
    std::optional<int> teamnr;
    std::optional<std::string> primary_color;
    std::optional<std::string> secondary_color;
    std::optional<int> player_role;
    bool is_ball = false;
    // The position is a pan, tilt and zoom triple rather than x, y, z.
    bool is_ptz = false;
};

} // namespace korvane::schemas
