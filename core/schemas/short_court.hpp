#pragma once

#include "schemas/uuid.hpp"

#include <glm/vec2.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// The court a view or a recording shows.
struct short_court_t {
    uuid_t id;
    std::string name;
    std::optional<bool> is_orientation_landscape;
    // Metres: x the length, y the width.
    std::optional<glm::vec2> field_size;
};

void from_json(const nlohmann::json& j, short_court_t& court);
// Leaves empty optionals out.
void to_json(nlohmann::json& j, const short_court_t& court);

} // namespace korvane::schemas
