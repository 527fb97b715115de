/*
 * Writes a segmentation request as a JSON object, with the image description nested through its
 * own to_json and a type tag added last.
 */
#include "schemas/imgseg/seg_img_request.hpp"

#include <nlohmann/json.hpp>

namespace korvane::schemas::imgseg {

void to_json(nlohmann::json& j, const seg_img_request_t& request) {
    j = nlohmann::json{{"input_im", request.input_im},
                       {"n_binary_blocks", request.n_binary_blocks},
                       {"request_name", request.request_name}};
    j["$_type"] = "seg_img_request_t";
}

} // namespace korvane::schemas::imgseg
