#pragma once

#include "schemas/recording.hpp"
#include "schemas/tag.hpp"
#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// A recording as the client keeps it: with the tags whose clips it downloads and that download's id.
struct local_recording_t : recording_t {
    std::vector<tag_t> tags_to_download;
    std::optional<uuid_t> download_id;

    local_recording_t() = default;
    // A copy of the recording without tags to download or download id.
    local_recording_t(const recording_t& recording) : recording_t(recording) {}
    // Replaces the recording part only.
    local_recording_t& operator=(const recording_t& recording) {
        static_cast<recording_t&>(*this) = recording;
        return *this;
    }

    // The tags' texts, then the recording's name, joined by " | ".
    std::string make_title() const;
};

void from_json(const nlohmann::json& j, local_recording_t& recording);
// The recording's keys, then "tagsToDownload" and "download_id" only when not empty.
void to_json(nlohmann::json& j, const local_recording_t& recording);

} // namespace korvane::schemas
