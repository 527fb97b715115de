/*
 * Reads the shared source fields through the base reader, then the full cameras.
 */
#include "schemas/source.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas {

void from_json(const nlohmann::json& j, source_t& source) {
    from_json(j, static_cast<source_base_t&>(source));
    deserialize(j, "cameras", source.cameras);
}

} // namespace korvane::schemas
