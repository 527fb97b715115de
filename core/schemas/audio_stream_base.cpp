/*
 * Maps an audio stream's three identity fields to JSON and back under the same keys, so what
 * to_json writes from_json can look up again.
 */
#include "schemas/audio_stream_base.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, audio_stream_base_t& stream) {
    deserialize(j, "id", stream.id);
    deserialize(j, "name", stream.name);
    deserialize(j, "friendly_name", stream.friendly_name);
}

void to_json(nlohmann::json& j, const audio_stream_base_t& stream) {
    // Assigning a whole object discards anything j held before.
    j = nlohmann::json{{"id", stream.id}, {"name", stream.name}, {"friendly_name", stream.friendly_name}};
}

} // namespace korvane::schemas
