/*
 * Builds and reads the JSON texts exchanged with the sensor-data relay. A producer or consumer
 * request is filled in as a struct and serialised by request_text, data_text stamps outgoing
 * objects, and read_reply and read_value parse what comes back. The functions keep no state
 * between calls.
 */
#include "networking/sync/sensor_data_relay.hpp"

#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace korvane::sensor_data_relay {

using request_t = schemas::sensor_data_relay_request_t;

request_t producer_request(const schemas::uuid_t& session_id, const std::string& stream_name,
                           const std::string& schema, bool append_only,
                           const std::optional<std::string>& producer_id, bool steal_producer) {
    request_t request;
    request.session_id = session_id;
    request.stream_name = stream_name;
    request.role = request_t::role_t::producer;
    request.write_to_disk = true;
    request.append_only = append_only;
    request.schema = schema;
    request.producer_id = producer_id;
    request.steal_producer = steal_producer;
    return request;
}

// Fields that concern only producers keep their defaults.
request_t consumer_request(const schemas::uuid_t& session_id, const std::string& stream_name) {
    request_t request;
    request.session_id = session_id;
    request.stream_name = stream_name;
    request.role = request_t::role_t::consumer;
    return request;
}

std::string request_text(const request_t& request) {
    return nlohmann::json(request).dump();
}

std::string data_text(nlohmann::json object, std::int64_t utc_milliseconds) {
    // Without this check a null would silently become an object holding nothing but the time.
    if (!object.is_object())
        throw std::invalid_argument("sensor data must be a JSON object");
    // Replaces a value already under this key; the object was passed by value, so the caller's own
    // stays as it was.
    object["utc_milliseconds_sender"] = utc_milliseconds;
    return object.dump();
}

std::int64_t utc_milliseconds_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string shutdown_text() {
    return nlohmann::json{{"shutdown", true}}.dump();
}

// Text that is no JSON throws; JSON that is no object gives a default reply.
reply_t read_reply(std::string_view text) {
    auto json = nlohmann::json::parse(text);
    reply_t reply;
    if (!json.is_object())
        return reply;
    if (auto error = json.find("error"); error != json.end()) {
        // This rejection counts as an answer: {"error":"concurrent producer","id":"p1"} yields the
        // rejecting id "p1". Other errors fall through to the test for "success".
        if (error->get<std::string>() == "concurrent producer" && json.contains("id")) {
            reply.rejecting_producer_id = json.at("id").get<std::string>();
            reply.answered = true;
            return reply;
        }
    }
    // Only the key's presence counts, not its value.
    reply.answered = json.contains("success");
    return reply;
}

// Throws both for malformed JSON and for JSON that does not fit T, so callers need one handler for
// either.
template <typename T> T read_value(std::string_view text) {
    return nlohmann::json::parse(text).get<T>();
}

template schemas::sensor_frame_t read_value<schemas::sensor_frame_t>(std::string_view);
template schemas::color_calibration_t read_value<schemas::color_calibration_t>(std::string_view);

} // namespace korvane::sensor_data_relay
