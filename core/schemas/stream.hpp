#pragma once

#include "schemas/stream_base.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// A video stream with its source and the streams it concatenates.
struct stream_t : stream_base_t {
    using preview_t = stream_t;

    std::optional<uuid_t> source_id;
    std::optional<std::vector<std::string>> concatenated_streams;
};

void from_json(const nlohmann::json& j, stream_t& stream);
void to_json(nlohmann::json& j, const stream_t& stream);

} // namespace korvane::schemas
