#pragma once

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace korvane::schemas {

// A view's field calibration: the calibrated camera's pose against the field and its focal lengths.
struct perspective_t {
    std::optional<glm::mat3> rotation;
    std::optional<glm::vec3> translation;
    float fx = 0;
    float fy = 0;
};

void from_json(const nlohmann::json& j, perspective_t& perspective);
void to_json(nlohmann::json& j, const perspective_t& perspective);

} // namespace korvane::schemas
