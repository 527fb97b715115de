/*
 * Extends the base stream's JSON with two more keys, handling the base part first.
 */
#include "schemas/stream.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, stream_t& stream) {
    from_json(j, static_cast<stream_base_t&>(stream));
    deserialize(j, "source_id", stream.source_id);
    deserialize(j, "concatenated_streams", stream.concatenated_streams);
}

void to_json(nlohmann::json& j, const stream_t& stream) {
    // This has to come first: the base writer assigns the whole of j, so keys merged before it
    // would be lost.
    to_json(j, static_cast<const stream_base_t&>(stream));
    merge_objects_inplace(j, nlohmann::json{
                                 {"source_id", stream.source_id},
                                 {"concatenated_streams", stream.concatenated_streams},
                             });
}

} // namespace korvane::schemas
