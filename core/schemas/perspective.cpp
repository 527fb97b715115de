/*
 * Converts a field calibration to and from JSON under the same four keys in both directions.
 */
#include "schemas/perspective.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, perspective_t& perspective) {
    deserialize(j, "rotation", perspective.rotation);
    deserialize(j, "translation", perspective.translation);
    deserialize_handlestr_if_present(j, "fx", perspective.fx);
    deserialize_handlestr_if_present(j, "fy", perspective.fy);
}

void to_json(nlohmann::json& j, const perspective_t& perspective) {
    // All four keys are written whatever the values, so an empty rotation or translation keeps its
    // key instead of being left out.
    j = nlohmann::json{
        {"rotation", perspective.rotation},
        {"translation", perspective.translation},
        {"fx", perspective.fx},
        {"fy", perspective.fy},
    };
}

} // namespace korvane::schemas
