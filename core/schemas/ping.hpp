#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace korvane::schemas {

// The answer of a site server's ping endpoint; read only.
struct ping_t {
    std::string ping;
};

void from_json(const nlohmann::json& j, ping_t& ping);

} // namespace korvane::schemas
