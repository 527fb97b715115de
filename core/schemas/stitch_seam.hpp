#pragma once

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace korvane::schemas {

// The seam between camera k and camera k + 1 of a view.
struct stitch_seam_t {
    glm::vec3 r{0.0f, 0.0f, 0.0f};
    std::optional<glm::mat3> Q;
    float s = 0;
    // Width of the band over which the two pictures cross-fade.
    float margin = 0;

    // The same seam seen from the other camera.
    stitch_seam_t negate() const;
};

void from_json(const nlohmann::json& j, stitch_seam_t& seam);
void to_json(nlohmann::json& j, const stitch_seam_t& seam);

} // namespace korvane::schemas
