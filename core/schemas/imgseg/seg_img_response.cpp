/*
 * Both keys are read into a local object that is moved out last, so an exception leaves the
 * caller's response unchanged.
 */
#include "schemas/imgseg/seg_img_response.hpp"

#include "schemas/deserialize.hpp"

namespace korvane::schemas::imgseg {

void from_json(const nlohmann::json& j, seg_img_response_t& response) {
    seg_img_response_t read;
    deserialize_required(j, "meta", read.meta);
    deserialize_required(j, "n_binary_blocks", read.n_binary_blocks);
    response = std::move(read);
}

} // namespace korvane::schemas::imgseg
