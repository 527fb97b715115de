/*
 * Fills a customer from JSON; absent keys leave members unchanged, and a null "sites" empties the
 * list.
 */
#include "schemas/customer.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, customer_t& customer) {
    deserialize(j, "id", customer.id);
    deserialize(j, "name", customer.name);
    deserialize(j, "sites", customer.sites);
}

} // namespace korvane::schemas
