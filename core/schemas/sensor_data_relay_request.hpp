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
        // Spelled out: some compilers judge a nested type with member initialisers not
        // default-constructible while the enclosing type is incomplete.
        constexpr resampling_t() noexcept : lag(0), interval(0) {}
        constexpr resampling_t(float lag_seconds, float interval_seconds) noexcept
            : lag(lag_seconds), interval(interval_seconds) {}

        float lag;
        float interval;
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
