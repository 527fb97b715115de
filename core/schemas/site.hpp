#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// A sports site and the two addresses of its server; read only.
struct site_t {
    uuid_t id;
    std::string name;
    std::optional<std::string> hostname;
    std::string remote_address;
    std::string local_address;
};

void from_json(const nlohmann::json& j, site_t& site);

} // namespace korvane::schemas
