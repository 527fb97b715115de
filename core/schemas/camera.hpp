#pragma once

#include "schemas/camera_base.hpp"

#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace korvane::schemas {

// A camera of a source with its PTZ flag and world position; read only.
struct camera_t : camera_base_t {
    using preview_t = camera_t;

    bool is_ptz = false;
    std::optional<glm::vec3> world_pos;
};

void from_json(const nlohmann::json& j, camera_t& camera);

// The position under "world_pos": present only when "x", "y" and "z" all hold values.
std::optional<glm::vec3> deserialize_world_pos(const nlohmann::json& value);

} // namespace korvane::schemas
