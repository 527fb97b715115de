#pragma once

#include "schemas/site.hpp"
#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace korvane::schemas {

// A customer with its sites, as the customer lookup answers; read only.
struct customer_t {
    uuid_t id;
    std::string name;
    std::vector<site_t> sites;
};

void from_json(const nlohmann::json& j, customer_t& customer);

} // namespace korvane::schemas
