/*
 * Converts image descriptions to and from JSON; reading replaces the target only after every key
 * has converted.
 */
#include "schemas/imgseg/image_meta.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas::imgseg {

void to_json(nlohmann::json& j, const image_meta_t& meta) {
    j = nlohmann::json{{"format", meta.format}, {"shape", meta.shape}, {"name", meta.name}};
}

void from_json(const nlohmann::json& j, image_meta_t& meta) {
    image_meta_t read;
    deserialize_required(j, "format", read.format);
    deserialize_required(j, "shape", read.shape);
    // The key must be present, but its value may be null, which leaves the name empty.
    deserialize_required(j, "name", read.name);
    meta = std::move(read);
}

} // namespace korvane::schemas::imgseg
