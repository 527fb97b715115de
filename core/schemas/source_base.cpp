/*
 * Fills a source and its nested parts from JSON, with one overload for each type. The reader of
 * the whole source hands each key to a helper, and the nested lists and objects reach the smaller
 * readers through overload lookup on their element type. Nothing here writes JSON, so a field
 * added to one of the structs needs a line in its reader alone.
 */
#include "schemas/source_base.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, source_base_t::model_t& model) {
    deserialize(j, "manufacturer", model.manufacturer);
    deserialize(j, "type", model.type);
}

void from_json(const nlohmann::json& j, source_base_t::court_t& court) {
    deserialize(j, "id", court.id);
    deserialize(j, "name", court.name);
}

void from_json(const nlohmann::json& j, source_base_t::audio_stream_t& stream) {
    // The cast selects the base overload; without it the call would pick this function again and
    // recurse without end.
    from_json(j, static_cast<audio_stream_base_t&>(stream));
    deserialize(j, "path", stream.path);
}

void from_json(const nlohmann::json& j, source_base_t::preview_stream_t& stream) {
    deserialize(j, "id", stream.id);
    deserialize(j, "name", stream.name);
    deserialize(j, "path", stream.path);
}

void from_json(const nlohmann::json& j, source_base_t& source) {
    deserialize(j, "id", source.id);
    deserialize(j, "name", source.name);
    deserialize(j, "friendly_name", source.friendly_name);
    deserialize(j, "protocol", source.protocol);
    // No fallback is passed, so the struct's own initialiser of false matters for this flag and
    // for use_ntp.
    deserialize_handlestr_if_present(j, "is_reachable", source.is_reachable);
    deserialize(j, "ip_address", source.ip_address);
    deserialize_handlestr_if_present(j, "use_ntp", source.use_ntp);
    deserialize(j, "ntp_offset_millis", source.ntp_offset_millis);
    deserialize(j, "port", source.port);
    deserialize(j, "sync_group", source.sync_group);
    deserialize(j, "username", source.username);
    deserialize(j, "password", source.password);
    deserialize(j, "snap_path", source.snap_path);
    deserialize(j, "courts", source.courts);
    deserialize(j, "streams", source.streams);
    deserialize(j, "audio_streams", source.audio_streams);
    deserialize(j, "preview_stream", source.preview_stream);
    deserialize(j, "model", source.model);
    deserialize(j, "exclusive_access_password", source.exclusive_access_password);
}

} // namespace korvane::schemas
