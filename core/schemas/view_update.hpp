/*
 * Defines the data of a calibration that carries no view id, together with its JSON conversions.
 * Projection, lens and perspective are plain members here, where view_t keeps them optional, so
 * code using an update need not test for them.
 */
#pragma once

#include "schemas/clipping.hpp"
#include "schemas/lens.hpp"
#include "schemas/perspective.hpp"
#include "schemas/raw_layout.hpp"
#include "schemas/stitch_seam.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// A calibration of a view on its own, such as a tracking stream's reference perspective.
struct view_update_t {
    struct camera_t {
        std::optional<std::string> name;
        // 1.0f fills the diagonal, which makes the default an identity matrix.
        glm::mat3 projection{1.0f};
        lens_t lens;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
    };

    std::vector<camera_t> cameras;
    std::optional<std::vector<glm::vec4>> stitch_planes;
    std::optional<std::vector<stitch_seam_t>> stitch_seams;
    perspective_t perspective;
    std::optional<clipping_t> clipping;
    std::optional<raw_layout_t> raw_layout;
    // Held directly, with no court needed to carry it.
    std::optional<glm::vec2> field_size;
};

void from_json(const nlohmann::json& j, view_update_t::camera_t& camera);
void to_json(nlohmann::json& j, const view_update_t::camera_t& camera);
void from_json(const nlohmann::json& j, view_update_t& update);
void to_json(nlohmann::json& j, const view_update_t& update);

} // namespace korvane::schemas
