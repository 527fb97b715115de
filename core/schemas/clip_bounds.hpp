#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace korvane::schemas {

// Edges that replace the computed bounds of a panorama; an empty one leaves its edge alone.
struct clip_bounds_t {
    std::optional<float> left;
    std::optional<float> right;
    std::optional<float> top;
    std::optional<float> bottom;
};

void from_json(const nlohmann::json& j, clip_bounds_t& bounds);
void to_json(nlohmann::json& j, const clip_bounds_t& bounds);

} // namespace korvane::schemas
