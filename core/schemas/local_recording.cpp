/*
 * Adds the client's own two keys to the base recording's JSON, with the base conversion run first
 * in both directions.
 */
#include "schemas/local_recording.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

std::string local_recording_t::make_title() const {
    std::string title;
    // Tags "a" and "b" on a recording named "c" give "a | b | c"; without tags the title is the
    // name alone.
    for (const auto& tag : tags_to_download) {
        title += tag.text;
        title += " | ";
    }
    return title + name;
}

void from_json(const nlohmann::json& j, local_recording_t& recording) {
    // Without the cast the call would choose this same overload and recurse endlessly.
    from_json(j, static_cast<recording_t&>(recording));
    deserialize(j, "tagsToDownload", recording.tags_to_download);
    deserialize(j, "download_id", recording.download_id);
}

void to_json(nlohmann::json& j, const local_recording_t& recording) {
    to_json(j, static_cast<const recording_t&>(recording));
    if (!recording.tags_to_download.empty())
        j["tagsToDownload"] = recording.tags_to_download;
    if (recording.download_id)
        j["download_id"] = *recording.download_id;
}

} // namespace korvane::schemas
