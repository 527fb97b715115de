#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace korvane::schemas {

// A camera of a source as the site lists it; read only.
struct camera_base_t {
    uuid_t id;
    std::string name;
    std::string friendly_name;
};

void from_json(const nlohmann::json& j, camera_base_t& camera);

} // namespace korvane::schemas
