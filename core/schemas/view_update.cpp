/*
 * Converts a stand-alone calibration and its cameras to and from JSON. The update functions hand
 * the camera list to helpers, which find the camera pair here by overload lookup. Both directions
 * of each pair use the same keys, so a new field needs a line in reader and writer.
 */
#include "schemas/view_update.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, view_update_t::camera_t& camera) {
    deserialize(j, "name", camera.name);
    deserialize(j, "projection", camera.projection);
    deserialize(j, "lens", camera.lens);
    // No fallback is given for width and height; their zero initialisers in the struct stand when
    // nothing is assigned.
    deserialize_handlestr_if_present(j, "width", camera.width);
    deserialize_handlestr_if_present(j, "height", camera.height);
}

void to_json(nlohmann::json& j, const view_update_t::camera_t& camera) {
    j = nlohmann::json{
        {"name", camera.name},   {"projection", camera.projection}, {"lens", camera.lens},
        {"width", camera.width}, {"height", camera.height},
    };
}

void from_json(const nlohmann::json& j, view_update_t& update) {
    deserialize(j, "cameras", update.cameras);
    deserialize(j, "perspective", update.perspective);
    deserialize(j, "clipping", update.clipping);
    deserialize(j, "raw_layout", update.raw_layout);
    deserialize(j, "stitch_planes", update.stitch_planes);
    deserialize(j, "stitch_seams", update.stitch_seams);
    // Read as a key of its own, whereas view_t takes the field size from its court.
    deserialize(j, "field_size", update.field_size);
}

// "clipping" is written too, so that a reference perspective keeps it through a stored manifest.
void to_json(nlohmann::json& j, const view_update_t& update) {
    j = nlohmann::json{
        {"cameras", update.cameras},
        {"perspective", update.perspective},
        {"clipping", update.clipping},
        {"raw_layout", update.raw_layout},
        {"stitch_planes", update.stitch_planes},
        {"stitch_seams", update.stitch_seams},
        {"field_size", update.field_size},
    };
}

} // namespace korvane::schemas
