/*
 * Fills a ping answer from its single JSON key.
 */
#include "schemas/ping.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, ping_t& ping) {
    deserialize(j, "ping", ping.ping);
}

} // namespace korvane::schemas
