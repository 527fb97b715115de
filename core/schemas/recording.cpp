/*
 * Looks up views and video streams in a recording and converts the recording and its nested types
 * to and from JSON. Types with a base class convert the base part first, through a cast, and then
 * handle their own keys. The writers emit all of their own keys, so an empty optional keeps its
 * key. Reading a recording ends with a step that hands its court to views that came without one,
 * which depends on both having been read.
 */
#include "schemas/recording.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/json_enum_case_insensitive.hpp"
#include "utils/to_text.hpp"

#include <cstdio>
#include <stdexcept>

namespace korvane::schemas {

// Scans from the front, so the first of two views with the same identifier wins. The index is a
// position in views and holds only until views are inserted, removed or reordered.
std::size_t recording_t::get_view_index(const uuid_t& view_id) const {
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i].id == view_id)
            return i;
    }
    // Throwing instead of returning a marker value is what lets get_view index the vector without
    // a check of its own.
    throw std::runtime_error(std::string("view ") + view_id.c_str() + " not found");
}

// The reference points into views, so it must not be kept across a change that reallocates the
// vector or removes the view.
const recording_t::view_t& recording_t::get_view(const uuid_t& view_id) const {
    return views[get_view_index(view_id)];
}

// The reference points into video_streams and has the same lifetime limits as the one from
// get_view.
const recording_t::stream_t& recording_t::get_video_stream(const std::string& name) const {
    for (const auto& stream : video_streams) {
        if (stream.name == name)
            return stream;
    }
    throw std::runtime_error("stream " + name + " not found");
}

// Exactly "#" and six hex digits: a sign or blank inside a pair is refused, not half-read.
void from_json(const nlohmann::json& j, recording_t::team_color_t& color) {
    // A JSON value that is not a string makes get throw a type error before the format is checked.
    const std::string text = j.get<std::string>();
    // The length is tested first, so an empty text is refused without reading its first character,
    // and indexes 1 to 6 below are within the text.
    bool valid = text.size() == 7 && text[0] == '#';
    // The loop condition includes valid, so checking stops at the first character that is not a
    // hex digit.
    for (std::size_t i = 1; valid && i < 7; ++i) {
        valid = hex_value(text[i]) >= 0;
    }
    if (!valid)
        throw std::runtime_error("team color must be #rrggbb: '" + excerpt(text) + "'");
    // Joins two hex digits into one byte, high digit first: "#1aff00" gives 1 * 16 + 10 = 26 for
    // red, 255 for green and 0 for blue. The largest pair, 15 * 16 + 15 = 255, just fits the byte.
    // It relies on the digits having been checked above.
    auto pair = [&](std::size_t at) {
        return static_cast<std::uint8_t>(hex_value(text[at]) * 16 + hex_value(text[at + 1]));
    };
    color.r = pair(1);
    color.g = pair(3);
    color.b = pair(5);
}

void to_json(nlohmann::json& j, const recording_t::team_color_t& color) {
    // Seven characters and the terminating zero. Each byte is padded to two digits, so the text
    // always has the length the reader demands: 26, 255, 0 becomes "#1aff00", with letters in
    // lower case.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
    j = text;
}

void from_json(const nlohmann::json& j, recording_t::stream_t& stream) {
    // The cast selects the base type's overload; without it the call would pick this same function
    // again and recurse without end.
    from_json(j, static_cast<schemas::stream_t&>(stream));
    deserialize_handlestr(j, "width", stream.width);
    deserialize_handlestr(j, "height", stream.height);
    deserialize_handlestr(j, "bitrate", stream.bitrate);
    deserialize_handlestr(j, "fps", stream.fps);
    deserialize_handlestr(j, "offset_seconds", stream.offset_seconds);
}

void to_json(nlohmann::json& j, const recording_t::stream_t& stream) {
    // The base part is written into j first, then this type's five keys are merged into that same
    // object, so a new member needs a line both here and in the reader.
    to_json(j, static_cast<const schemas::stream_t&>(stream));
    merge_objects_inplace(j, nlohmann::json{
                                 {"width", stream.width},
                                 {"height", stream.height},
                                 {"bitrate", stream.bitrate},
                                 {"fps", stream.fps},
                                 {"offset_seconds", stream.offset_seconds},
                             });
}

// This overload and its writer replace the default enum handling of nlohmann/json, which would
// store the underlying integer. They are what the "kind" key of a tracking stream goes through.
void from_json(const nlohmann::json& j, recording_t::tracking_stream_t::kind_t& kind) {
    json_enum_case_insensitive::from_json(j, kind);
}

void to_json(nlohmann::json& j, recording_t::tracking_stream_t::kind_t kind) {
    json_enum_case_insensitive::to_json(j, kind);
}

void from_json(const nlohmann::json& j, recording_t::tracking_stream_t& stream) {
    deserialize(j, "id", stream.id);
    deserialize(j, "name", stream.name);
    deserialize(j, "friendly_name", stream.friendly_name);
    deserialize(j, "kind", stream.kind);
    deserialize_handlestr_if_present(j, "offset_seconds", stream.offset_seconds);
    deserialize_handlestr_if_present(j, "has_players", stream.has_players);
    // An absent key sets the flag to false explicitly, so reading into an object that was used
    // before does not keep its old value.
    if (json_detail::find_key(j, "is_smoothed")) {
        deserialize_handlestr(j, "is_smoothed", stream.is_smoothed);
    } else {
        stream.is_smoothed = false;
    }
    deserialize_handlestr_if_present(j, "has_ball", stream.has_ball);
    deserialize(j, "view_id", stream.view_id);
    deserialize(j, "reference_perspective", stream.reference_perspective);
}

void to_json(nlohmann::json& j, const recording_t::tracking_stream_t& stream) {
    j = nlohmann::json{
        {"id", stream.id},
        {"kind", stream.kind},
        {"name", stream.name},
        {"friendly_name", stream.friendly_name},
        {"offset_seconds", stream.offset_seconds},
        {"has_players", stream.has_players},
        {"is_smoothed", stream.is_smoothed},
        {"has_ball", stream.has_ball},
        {"view_id", stream.view_id},
        {"reference_perspective", stream.reference_perspective},
    };
}

void from_json(const nlohmann::json& j, recording_t::audio_stream_t& stream) {
    // The base part is read through its own overload, again chosen by the cast, before the three
    // keys that this type adds.
    from_json(j, static_cast<audio_stream_base_t&>(stream));
    deserialize_handlestr_if_present(j, "offset_seconds", stream.offset_seconds);
    deserialize(j, "view_id_hint", stream.view_id_hint);
    deserialize(j, "source_id", stream.source_id);
}

void to_json(nlohmann::json& j, const recording_t::audio_stream_t& stream) {
    to_json(j, static_cast<const audio_stream_base_t&>(stream));
    merge_objects_inplace(j, nlohmann::json{
                                 {"offset_seconds", stream.offset_seconds},
                                 {"view_id_hint", stream.view_id_hint},
                                 {"source_id", stream.source_id},
                             });
}

void from_json(const nlohmann::json& j, recording_t::view_t& view) {
    // The cast keeps this from calling itself; the base view's members, which the court step in
    // the recording's reader also uses, are filled here.
    from_json(j, static_cast<schemas::view_t&>(view));
    deserialize_handlestr_defaulted(j, "has_color_correction", view.has_color_correction, false);
}

void to_json(nlohmann::json& j, const recording_t::view_t& view) {
    to_json(j, static_cast<const schemas::view_t&>(view));
    merge_objects_inplace(j, nlohmann::json{{"has_color_correction", view.has_color_correction}});
}

void from_json(const nlohmann::json& j, recording_t& recording) {
    deserialize(j, "id", recording.id);
    deserialize(j, "name", recording.name);
    deserialize(j, "start_timestamp", recording.start_timestamp);
    deserialize(j, "start_timestamp_utc", recording.start_timestamp_utc);
    deserialize_handlestr_if_present(j, "duration_seconds", recording.duration_seconds);
    deserialize(j, "description", recording.description);
    deserialize_handlestr_if_present(j, "is_live", recording.is_live);
    // The JSON key is "streams" while the member is video_streams; the writer uses the same key,
    // and the two must stay in step.
    deserialize(j, "streams", recording.video_streams);
    deserialize(j, "tracking_streams", recording.tracking_streams);
    deserialize(j, "audio_streams", recording.audio_streams);
    deserialize(j, "views", recording.views);
    deserialize(j, "tags", recording.tags);
    deserialize(j, "court", recording.court);
    deserialize(j, "score_home_label", recording.score_home_label);
    deserialize(j, "score_away_label", recording.score_away_label);
    deserialize(j, "score_home_color", recording.score_home_color);
    deserialize(j, "score_away_color", recording.score_away_color);
    deserialize(j, "team_names", recording.team_names);
    deserialize_handlestr_if_present(j, "is_match", recording.is_match);
    deserialize(j, "match_type", recording.match_type);

    // This must run after both "court" and "views" are read, or the views would receive the court
    // the recording held before. Afterwards an inherited court looks the same as a view's own, and
    // a later change to the recording's court does not reach the views.
    for (auto& view : recording.views) {
        if (!view.court)
            view.court = recording.court;
    }
}

void to_json(nlohmann::json& j, const recording_t& recording) {
    // The whole value is replaced, so nothing that j held before remains. Each nested element goes
    // through its own to_json overload above or in its schema's header.
    j = nlohmann::json{
        {"id", recording.id},
        {"name", recording.name},
        {"start_timestamp", recording.start_timestamp},
        {"start_timestamp_utc", recording.start_timestamp_utc},
        {"duration_seconds", recording.duration_seconds},
        {"description", recording.description},
        {"is_live", recording.is_live},
        {"streams", recording.video_streams},
        {"tracking_streams", recording.tracking_streams},
        {"audio_streams", recording.audio_streams},
        {"views", recording.views},
        {"tags", recording.tags},
        {"court", recording.court},
        {"score_home_label", recording.score_home_label},
        {"score_away_label", recording.score_away_label},
        {"score_home_color", recording.score_home_color},
        {"score_away_color", recording.score_away_color},
        {"team_names", recording.team_names},
        {"is_match", recording.is_match},
        {"match_type", recording.match_type},
    };
}

} // namespace korvane::schemas
