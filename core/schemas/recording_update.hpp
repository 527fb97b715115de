#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace korvane::schemas {

// New time offsets for some streams of a recording; its writer leaves empty lists out.
struct recording_update_t {
    struct stream_offset_t {
        uuid_t stream_id;
        float offset_seconds = 0;
    };

    uuid_t id;
    std::vector<stream_offset_t> video_stream_offsets;
    std::vector<stream_offset_t> tracking_stream_offsets;
};

void from_json(const nlohmann::json& j, recording_update_t::stream_offset_t& offset);
void to_json(nlohmann::json& j, const recording_update_t::stream_offset_t& offset);
void from_json(const nlohmann::json& j, recording_update_t& update);
void to_json(nlohmann::json& j, const recording_update_t& update);

} // namespace korvane::schemas
