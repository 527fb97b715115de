#pragma once

#include "schemas/clip_bounds.hpp"

#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace korvane::schemas {

// Overrides of a panorama's clip bounds, and which bound the top and bottom edges belong to.
struct clipping_t {
    // Read and written by exact name.
    enum class type_t { cylindrical = 0, planar = 1 };

    clip_bounds_t bounds;
    type_t top_type = type_t::cylindrical;
    type_t bottom_type = type_t::cylindrical;
    std::optional<glm::vec3> background;
};

// "planar" or "cylindrical"; anything else throws "unknown clipping tpye <text>".
clipping_t::type_t clipping_from_string(std::string_view text);

void from_json(const nlohmann::json& j, clipping_t::type_t& type);
void to_json(nlohmann::json& j, clipping_t::type_t type);
// A lone "type" key sets both edge types unless both specific keys are present.
void from_json(const nlohmann::json& j, clipping_t& clipping);
// Never writes "type".
void to_json(nlohmann::json& j, const clipping_t& clipping);

} // namespace korvane::schemas
