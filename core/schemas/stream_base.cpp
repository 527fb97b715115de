/*
 * Converts a video stream and its rotation to and from JSON. The stream functions pass rot90 like
 * the other fields, and overload lookup brings it to the enum functions here, which forward to the
 * shared enum helper.
 */
#include "schemas/stream_base.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/json_enum_case_insensitive.hpp"

namespace korvane::schemas {

// Without this pair nlohmann::json would treat the enum as its underlying number.
void from_json(const nlohmann::json& j, stream_base_t::rot90_t& rotation) {
    json_enum_case_insensitive::from_json(j, rotation);
}

void to_json(nlohmann::json& j, stream_base_t::rot90_t rotation) {
    json_enum_case_insensitive::to_json(j, rotation);
}

void from_json(const nlohmann::json& j, stream_base_t& stream) {
    deserialize(j, "id", stream.id);
    deserialize(j, "name", stream.name);
    deserialize(j, "friendly_name", stream.friendly_name);
    deserialize(j, "path", stream.path);
    deserialize_handlestr_defaulted(j, "is_ptz", stream.is_ptz, false);
    deserialize(j, "rot90", stream.rot90);
    deserialize_handlestr_defaulted(j, "hflip", stream.hflip, false);
}

void to_json(nlohmann::json& j, const stream_base_t& stream) {
    // Replaces all of j, so writers of derived types add their keys afterwards.
    j = nlohmann::json{
        {"id", stream.id},       {"name", stream.name},     {"friendly_name", stream.friendly_name},
        {"path", stream.path},   {"is_ptz", stream.is_ptz}, {"rot90", stream.rot90},
        {"hflip", stream.hflip},
    };
}

} // namespace korvane::schemas
