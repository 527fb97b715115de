/*
 * Converts a tag creation record to and from JSON. The writer starts from the two keys it always
 * emits and adds the optional ones that are set.
 */
#include "schemas/new_tag.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, new_tag_t& tag) {
    deserialize(j, "id", tag.id);
    deserialize(j, "recording_id", tag.recording_id);
    deserialize(j, "timestamp_utc", tag.timestamp_utc);
    deserialize(j, "view_id", tag.view_id);
    deserialize(j, "created_by", tag.created_by);
}

void to_json(nlohmann::json& j, const new_tag_t& tag) {
    // A tag with only created_by set gives three keys, with no null for the other two.
    nlohmann::json out{{"id", tag.id}, {"timestamp_utc", tag.timestamp_utc}};
    if (tag.recording_id)
        out["recording_id"] = *tag.recording_id;
    if (tag.created_by)
        out["created_by"] = *tag.created_by;
    if (tag.view_id)
        out["view_id"] = *tag.view_id;
    j = std::move(out);
}

} // namespace korvane::schemas
