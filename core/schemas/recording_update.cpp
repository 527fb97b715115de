/*
 * Converts a set of stream time offsets to and from JSON. Each offset pairs a stream with its
 * seconds, and the video and tracking lists share that one element type but travel under separate
 * keys.
 */
#include "schemas/recording_update.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, recording_update_t::stream_offset_t& offset) {
    deserialize(j, "stream_id", offset.stream_id);
    deserialize_handlestr_if_present(j, "offset_seconds", offset.offset_seconds);
}

void to_json(nlohmann::json& j, const recording_update_t::stream_offset_t& offset) {
    j = nlohmann::json{{"stream_id", offset.stream_id}, {"offset_seconds", offset.offset_seconds}};
}

void from_json(const nlohmann::json& j, recording_update_t& update) {
    deserialize(j, "id", update.id);
    deserialize(j, "video_stream_offsets", update.video_stream_offsets);
    deserialize(j, "tracking_stream_offsets", update.tracking_stream_offsets);
}

void to_json(nlohmann::json& j, const recording_update_t& update) {
    // The identifier is written even if both lists are empty; an update with only video offsets
    // gives "id" and "video_stream_offsets".
    nlohmann::json out{{"id", update.id}};
    if (!update.video_stream_offsets.empty())
        out["video_stream_offsets"] = update.video_stream_offsets;
    if (!update.tracking_stream_offsets.empty())
        out["tracking_stream_offsets"] = update.tracking_stream_offsets;
    // The object is built apart and then moved in, replacing whatever j held.
    j = std::move(out);
}

} // namespace korvane::schemas
