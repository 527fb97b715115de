/*
 * Declares a plain record and its JSON converters, which sit in the record's namespace because
 * nlohmann finds them by argument-dependent lookup.
 */
#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace korvane::schemas {

// An audio stream's identity.
struct audio_stream_base_t {
    uuid_t id;
    std::string name;
    std::string friendly_name;
};

void from_json(const nlohmann::json& j, audio_stream_base_t& stream);
void to_json(nlohmann::json& j, const audio_stream_base_t& stream);

} // namespace korvane::schemas
