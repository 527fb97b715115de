/*
 * Converts clipping overrides between JSON and clipping_t. Edge types pass through the string
 * converters here, and reading accepts either one shared type or a pair, while writing produces
 * the pair.
 */
#include "schemas/clipping.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"
#include "utils/to_text.hpp"

#include <stdexcept>
#include <string>

namespace korvane::schemas {

clipping_t::type_t clipping_from_string(std::string_view text) {
    if (text == "planar")
        return clipping_t::type_t::planar;
    if (text == "cylindrical")
        return clipping_t::type_t::cylindrical;
    throw std::runtime_error("unknown clipping tpye " + excerpt(text));
}

void from_json(const nlohmann::json& j, clipping_t::type_t& type) {
    // get throws when the value is not a string, before the name is checked.
    type = clipping_from_string(j.get<std::string>());
}

void to_json(nlohmann::json& j, clipping_t::type_t type) {
    // Any value other than planar is written as "cylindrical".
    j = type == clipping_t::type_t::planar ? "planar" : "cylindrical";
}

void from_json(const nlohmann::json& j, clipping_t& clipping) {
    deserialize(j, "bounds", clipping.bounds);
    // Both specific keys must exist for either to count: with "type" planar and only "top_type"
    // cylindrical, both edges read "type" and "top_type" is ignored.
    if (j.is_object() && j.contains("top_type") && j.contains("bottom_type")) {
        deserialize(j, "top_type", clipping.top_type);
        deserialize(j, "bottom_type", clipping.bottom_type);
    } else {
        deserialize(j, "type", clipping.top_type);
        deserialize(j, "type", clipping.bottom_type);
    }
    deserialize(j, "background", clipping.background);
}

void to_json(nlohmann::json& j, const clipping_t& clipping) {
    j = nlohmann::json{
        {"bounds", clipping.bounds},
        {"top_type", clipping.top_type},
        {"bottom_type", clipping.bottom_type},
        {"background", clipping.background},
    };
}

} // namespace korvane::schemas
