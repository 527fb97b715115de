/*
 * Converts a view's camera rows to and from JSON under one key, which is written even when the
 * optional is empty.
 */
#include "schemas/raw_layout.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, raw_layout_t& layout) {
    deserialize(j, "rows", layout.rows);
}

void to_json(nlohmann::json& j, const raw_layout_t& layout) {
    j = nlohmann::json{{"rows", layout.rows}};
}

} // namespace korvane::schemas
