/*
 * Fills a camera's three identity fields from JSON; the reader of camera_t calls it first.
 */
#include "schemas/camera_base.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, camera_base_t& camera) {
    deserialize(j, "id", camera.id);
    deserialize(j, "name", camera.name);
    deserialize(j, "friendly_name", camera.friendly_name);
}

} // namespace korvane::schemas
