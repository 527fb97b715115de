#pragma once

#include "schemas/uuid.hpp"

#include <boost/describe/enum.hpp>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace korvane::schemas {

// The first message on a sensor-data relay websocket; written only.
struct sensor_data_relay_request_t {
    enum class role_t { producer = 0, consumer = 1 };
    BOOST_DESCRIBE_NESTED_ENUM(role_t, producer, consumer)

    struct resampling_t {
        float lag = 0;
        float interval = 0;
    };

    uuid_t session_id;
    std::string stream_name;
    role_t role = role_t::producer;
    bool write_to_disk = false;
    std::optional<resampling_t> resampling;
    bool append_only = false;
    std::string schema;
    std::optional<std::string> producer_id;
    bool steal_producer = false;
};

void to_json(nlohmann::json& j, sensor_data_relay_request_t::role_t role);
void to_json(nlohmann::json& j, const sensor_data_relay_request_t::resampling_t& resampling);
void to_json(nlohmann::json& j, const sensor_data_relay_request_t& request);

} // namespace korvane::schemas
