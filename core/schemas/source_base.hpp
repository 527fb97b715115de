/*
 * Holds the plain data of a source and declares the JSON readers that fill it. The readers sit in
 * the same namespace as the struct because nlohmann::json finds them by argument-dependent lookup.
 * Optional members tell a value that is absent from one that is empty or zero.
 */
#pragma once

#include "schemas/audio_stream_base.hpp"
#include "schemas/stream_base.hpp"
#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// A camera device of a site without its cameras; read only.
struct source_base_t {
    struct model_t {
        std::string manufacturer;
        std::string type;
    };

    struct court_t {
        uuid_t id;
        std::string name;
    };

    struct audio_stream_t : audio_stream_base_t {
        std::string path;
    };

    struct preview_stream_t {
        uuid_t id;
        std::string name;
        std::optional<std::string> path;
    };

    uuid_t id;
    std::string name;
    std::string friendly_name;
    model_t model;
    std::string protocol;
    bool is_reachable = false;
    std::string ip_address;
    bool use_ntp = false;
    // Signed, so the offset can go either way.
    std::int64_t ntp_offset_millis = 0;
    // Holds 0 to 65535; an empty optional is distinct from port 0.
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> snap_path;
    std::optional<std::string> sync_group;
    std::vector<court_t> courts;
    // Elements are the base type, so they carry no source_id of their own.
    std::vector<stream_base_t> streams;
    std::vector<audio_stream_t> audio_streams;
    std::optional<preview_stream_t> preview_stream;
    std::optional<std::string> exclusive_access_password;
};

void from_json(const nlohmann::json& j, source_base_t::model_t& model);
void from_json(const nlohmann::json& j, source_base_t::court_t& court);
void from_json(const nlohmann::json& j, source_base_t::audio_stream_t& stream);
void from_json(const nlohmann::json& j, source_base_t::preview_stream_t& stream);
void from_json(const nlohmann::json& j, source_base_t& source);

} // namespace korvane::schemas
