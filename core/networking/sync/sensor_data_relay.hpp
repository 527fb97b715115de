#pragma once

// The texts of the sensor-data relay protocol, apart from any connection: the relay request that
// opens a client's connection, a producer's data and end messages, and what the relay's replies
// mean to a producer.

#include "schemas/sensor_data_relay_request.hpp"
#include "schemas/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::sensor_data_relay {

schemas::sensor_data_relay_request_t
producer_request(const schemas::uuid_t& session_id, const std::string& stream_name, const std::string& schema,
                 bool append_only, const std::optional<std::string>& producer_id, bool steal_producer);
schemas::sensor_data_relay_request_t consumer_request(const schemas::uuid_t& session_id,
                                                      const std::string& stream_name);

// Compact JSON, members in ascending order.
std::string request_text(const schemas::sensor_data_relay_request_t& request);

// The object with "utc_milliseconds_sender" set, as compact JSON. Throws std::invalid_argument
// when the value is no object, and the JSON library's error on text that is no UTF-8.
std::string data_text(nlohmann::json object, std::int64_t utc_milliseconds);
std::int64_t utc_milliseconds_now();
std::string shutdown_text();

// What one reply tells a producer. answered: the relay took a stand on the request.
struct reply_t {
    bool answered = false;
    // The holder's producer id as the relay names it: any text, not only an identifier.
    std::optional<std::string> rejecting_producer_id;
};

// Throws std::exception on text that is no JSON, or an "error" or "id" that is no text.
reply_t read_reply(std::string_view text);

// A consumer's message as T; throws std::exception with the reason when it is not one.
template <typename T> T read_value(std::string_view text);

} // namespace korvane::sensor_data_relay
