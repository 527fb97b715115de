#pragma once

#include "schemas/imgseg/detected_meta.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace korvane::schemas::imgseg {

// The segmentation service's answer header; its binary blocks follow. Read only.
struct seg_img_response_t {
    std::vector<detected_meta_t> meta;
    std::uint32_t n_binary_blocks = 0;
};

// Every key is required.
void from_json(const nlohmann::json& j, seg_img_response_t& response);

} // namespace korvane::schemas::imgseg
