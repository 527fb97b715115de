/*
 * Answers a few questions about a view and converts it, its cameras and its icon to and from JSON.
 * The view's reader and writer pass whole members to helpers, which reach the camera and icon
 * functions here through overload lookup. Both name the same twelve keys, so a new field has to go
 * into both to survive a round trip.
 */
#include "schemas/view.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

namespace korvane::schemas {

bool view_t::is_pano() const {
    // None or one camera gives false.
    return cameras.size() >= 2;
}

bool view_t::is_ptz() const {
    // The first camera decides for the whole view, and an unset is_ptz counts as false. The empty
    // test comes first because front() on an empty vector is undefined.
    return !cameras.empty() && cameras.front().is_ptz.value_or(false);
}

std::optional<glm::vec2> view_t::get_field_size() const {
    // A view without a court has no field size; the optional must be tested before it is
    // dereferenced.
    if (!court)
        return std::nullopt;
    return court->field_size;
}

void from_json(const nlohmann::json& j, view_t::camera_t& camera) {
    deserialize(j, "id", camera.id);
    deserialize(j, "name", camera.name);
    deserialize(j, "projection", camera.projection);
    // is_ptz stays optional, so unset can be told from false until view_t::is_ptz folds the two
    // together.
    deserialize_handlestr(j, "is_ptz", camera.is_ptz);
    deserialize(j, "lens", camera.lens);
    deserialize_handlestr(j, "width", camera.width);
    deserialize_handlestr(j, "height", camera.height);
    deserialize_handlestr(j, "has_clut", camera.has_clut);
}

void to_json(nlohmann::json& j, const view_t::camera_t& camera) {
    j = nlohmann::json{
        {"id", camera.id},         {"name", camera.name},         {"projection", camera.projection},
        {"is_ptz", camera.is_ptz}, {"lens", camera.lens},         {"width", camera.width},
        {"height", camera.height}, {"has_clut", camera.has_clut},
    };
}

void from_json(const nlohmann::json& j, view_t::icon_t& icon) {
    // The fallbacks repeat the zero initialisers of icon_t, so keep the two in step.
    deserialize_handlestr_defaulted(j, "x", icon.x, 0.0f);
    deserialize_handlestr_defaulted(j, "y", icon.y, 0.0f);
    deserialize_handlestr_defaulted(j, "angle", icon.angle, 0.0f);
}

void to_json(nlohmann::json& j, const view_t::icon_t& icon) {
    j = nlohmann::json{{"x", icon.x}, {"y", icon.y}, {"angle", icon.angle}};
}

void from_json(const nlohmann::json& j, view_t& view) {
    deserialize(j, "id", view.id);
    deserialize_defaulted(j, "name", view.name, std::string());
    deserialize(j, "streams", view.streams);
    deserialize(j, "cameras", view.cameras);
    deserialize(j, "perspective", view.perspective);
    deserialize(j, "raw_layout", view.raw_layout);
    deserialize(j, "preview_stream", view.preview_stream);
    deserialize(j, "clipping", view.clipping);
    deserialize(j, "stitch_planes", view.stitch_planes);
    deserialize(j, "stitch_seams", view.stitch_seams);
    deserialize(j, "icon", view.icon);
    deserialize(j, "court", view.court);
}

void to_json(nlohmann::json& j, const view_t& view) {
    j = nlohmann::json{
        {"id", view.id},
        {"name", view.name},
        {"streams", view.streams},
        {"cameras", view.cameras},
        {"perspective", view.perspective},
        {"raw_layout", view.raw_layout},
        {"preview_stream", view.preview_stream},
        {"stitch_planes", view.stitch_planes},
        {"stitch_seams", view.stitch_seams},
        {"clipping", view.clipping},
        {"court", view.court},
        {"icon", view.icon},
    };
}

} // namespace korvane::schemas
