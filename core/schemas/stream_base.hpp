/*
 * Describes a video stream as plain data and declares its JSON conversions.
 */
#pragma once

#include "schemas/uuid.hpp"

#include <boost/describe/enum.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// A video stream as the site lists it.
struct stream_base_t {
    enum class rot90_t { cw = 0, ccw = 1, full_180 = 2 };
    // A new enumerator has to be added to this list as well, since Boost.Describe knows just the
    // names given here.
    BOOST_DESCRIBE_NESTED_ENUM(rot90_t, cw, ccw, full_180)

    uuid_t id;
    std::string name;
    std::string friendly_name;
    std::optional<std::string> path;
    bool is_ptz = false;
    // Empty is the one way to say no rotation: the enum has no value for it.
    std::optional<rot90_t> rot90;
    bool hflip = false;
};

void from_json(const nlohmann::json& j, stream_base_t::rot90_t& rotation);
void to_json(nlohmann::json& j, stream_base_t::rot90_t rotation);

void from_json(const nlohmann::json& j, stream_base_t& stream);
void to_json(nlohmann::json& j, const stream_base_t& stream);

} // namespace korvane::schemas
