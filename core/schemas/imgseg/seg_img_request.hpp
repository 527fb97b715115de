#pragma once

#include "schemas/imgseg/image_meta.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace korvane::schemas::imgseg {

// Asks the segmentation service for the player in one image; written only. Its image follows as
// the next binary message.
struct seg_img_request_t {
    image_meta_t input_im;
    std::uint32_t n_binary_blocks = 1;
    std::string request_name = "rpc_seg_img";
};

// With "$_type" naming the record.
void to_json(nlohmann::json& j, const seg_img_request_t& request);

} // namespace korvane::schemas::imgseg
