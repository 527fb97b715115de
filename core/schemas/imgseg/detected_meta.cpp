/*
 * Reads one detection into a local record and assigns it only once all three keys have converted,
 * so a failure leaves meta unchanged.
 */
#include "schemas/imgseg/detected_meta.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas::imgseg {

void from_json(const nlohmann::json& j, detected_meta_t& meta) {
    detected_meta_t read;
    deserialize_required(j, "xyxy", read.xyxy);
    deserialize_required(j, "category", read.category);
    deserialize_required(j, "binary_metas", read.binary_metas);
    meta = std::move(read);
}

} // namespace korvane::schemas::imgseg
