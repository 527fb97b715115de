/*
 * Reads a camera from JSON: the base fields first, then the PTZ flag and the position, which is
 * kept whole or not at all.
 */
#include "schemas/camera.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

std::optional<glm::vec3> deserialize_world_pos(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    glm::vec3 position{};
    bool complete = true;
    const char* keys[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        const auto it = value.find(keys[i]);
        if (it == value.end() || it->is_null()) {
            // No early return: later keys are still deserialized, though {"x": 1, "z": 3} ends as
            // nullopt for want of "y".
            complete = false;
            continue;
        }
        deserialize_handlestr(value, keys[i], position[i]);
    }
    if (!complete)
        return std::nullopt;
    return position;
}

void from_json(const nlohmann::json& j, camera_t& camera) {
    // The cast picks the base overload; without it this function would call itself forever.
    from_json(j, static_cast<camera_base_t&>(camera));
    deserialize_handlestr_defaulted(j, "is_ptz", camera.is_ptz, false);
    if (const nlohmann::json* value = json_detail::find_key(j, "world_pos")) {
        // Runs only when a value is found; an incomplete one clears an earlier position.
        camera.world_pos = deserialize_world_pos(*value);
    }
}

} // namespace korvane::schemas
