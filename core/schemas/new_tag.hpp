#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// The record that creates a tag; its writer leaves empty optionals out.
struct new_tag_t {
    uuid_t id;
    std::string timestamp_utc;
    std::optional<uuid_t> recording_id;
    std::optional<uuid_t> created_by;
    std::optional<uuid_t> view_id;
};

void from_json(const nlohmann::json& j, new_tag_t& tag);
void to_json(nlohmann::json& j, const new_tag_t& tag);

} // namespace korvane::schemas
