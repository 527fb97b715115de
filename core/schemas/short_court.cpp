/*
 * Reads a court's fields from JSON and writes them back, with the optional ones only when set.
 */
#include "schemas/short_court.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, short_court_t& court) {
    deserialize(j, "id", court.id);
    deserialize(j, "name", court.name);
    deserialize_handlestr(j, "is_orientation_landscape", court.is_orientation_landscape);
    deserialize(j, "field_size", court.field_size);
}

void to_json(nlohmann::json& j, const short_court_t& court) {
    // Built apart and then moved into the target, so whatever the target held before is replaced,
    // not merged.
    nlohmann::json out{{"id", court.id}, {"name", court.name}};
    if (court.is_orientation_landscape)
        out["is_orientation_landscape"] = *court.is_orientation_landscape;
    if (court.field_size)
        out["field_size"] = *court.field_size;
    j = std::move(out);
}

} // namespace korvane::schemas
