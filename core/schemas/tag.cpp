/*
 * Converts a tag and its nested code object to and from JSON. Both directions use the same seven
 * keys, so a new field needs a line in each, and the optional code reaches its own pair of
 * functions through overload lookup.
 */
#include "schemas/tag.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, tag_t::code_t& code) {
    deserialize(j, "text", code.text);
}

void to_json(nlohmann::json& j, const tag_t::code_t& code) {
    // The outer braces make an object with one key out of the inner pair.
    j = nlohmann::json{{"text", code.text}};
}

void from_json(const nlohmann::json& j, tag_t& tag) {
    deserialize(j, "id", tag.id);
    deserialize(j, "view_id", tag.view_id);
    deserialize(j, "timestamp_utc", tag.timestamp_utc);
    deserialize_handlestr(j, "duration", tag.duration);
    deserialize(j, "text", tag.text);
    deserialize(j, "session_id", tag.session_id);
    deserialize(j, "code", tag.code);
}

void to_json(nlohmann::json& j, const tag_t& tag) {
    j = nlohmann::json{
        {"id", tag.id},
        {"view_id", tag.view_id},
        {"timestamp_utc", tag.timestamp_utc},
        {"duration", tag.duration},
        {"text", tag.text},
        {"session_id", tag.session_id},
        {"code", tag.code},
    };
}

} // namespace korvane::schemas
