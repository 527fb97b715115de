#pragma once

#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// A tag as the service lists it; its writer writes every key.
struct tag_t {
    struct code_t {
        std::string text;
    };

    uuid_t id;
    std::string view_id;
    std::string timestamp_utc;
    std::optional<float> duration;
    std::string text;
    std::string session_id;
    std::optional<code_t> code;
};

void from_json(const nlohmann::json& j, tag_t::code_t& code);
void to_json(nlohmann::json& j, const tag_t::code_t& code);
void from_json(const nlohmann::json& j, tag_t& tag);
void to_json(nlohmann::json& j, const tag_t& tag);

} // namespace korvane::schemas
