/*
 * Reads and writes the four optional edges of a clip under matching keys, each edge handled
 * independently of the others.
 */
#include "schemas/clip_bounds.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, clip_bounds_t& bounds) {
    deserialize_handlestr(j, "left", bounds.left);
    deserialize_handlestr(j, "right", bounds.right);
    deserialize_handlestr(j, "top", bounds.top);
    deserialize_handlestr(j, "bottom", bounds.bottom);
}

void to_json(nlohmann::json& j, const clip_bounds_t& bounds) {
    // All four keys are written, including those of empty edges.
    j = nlohmann::json{
        {"left", bounds.left}, {"right", bounds.right}, {"top", bounds.top}, {"bottom", bounds.bottom}};
}

} // namespace korvane::schemas
