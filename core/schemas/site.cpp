#include "schemas/site.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

// Fills the site one field after another; if a read throws, the fields before it keep their new
// values.
void from_json(const nlohmann::json& j, site_t& site) {
    deserialize(j, "id", site.id);
    deserialize(j, "name", site.name);
    deserialize(j, "hostname", site.hostname);
    deserialize(j, "remote_address", site.remote_address);
    deserialize(j, "local_address", site.local_address);
}

} // namespace korvane::schemas
