/*
 * Writes a relay request as one JSON object; the nested role and resampling values go through
 * their own overloads, which the JSON library finds by argument type.
 */
#include "schemas/sensor_data_relay_request.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/json_enum_case_insensitive.hpp"

namespace korvane::schemas {

// Without this overload the library would write the enum as its number.
void to_json(nlohmann::json& j, sensor_data_relay_request_t::role_t role) {
    json_enum_case_insensitive::to_json(j, role);
}

void to_json(nlohmann::json& j, const sensor_data_relay_request_t::resampling_t& resampling) {
    j = nlohmann::json{{"lag", resampling.lag}, {"interval", resampling.interval}};
}

void to_json(nlohmann::json& j, const sensor_data_relay_request_t& request) {
    // Every key is written, also those whose optional is empty.
    j = nlohmann::json{
        {"session_id", request.session_id},
        {"stream_name", request.stream_name},
        {"role", request.role},
        {"write_to_disk", request.write_to_disk},
        {"resampling", request.resampling},
        {"append_only", request.append_only},
        {"schema", request.schema},
        {"producer_id", request.producer_id},
        {"steal_producer", request.steal_producer},
    };
}

} // namespace korvane::schemas
