#pragma once

#include "schemas/imgseg/image_meta.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::schemas::imgseg {

// One detection of the segmentation service; read only.
struct detected_meta_t {
    // x0, y0, x1, y1 in pixels of the sent image, ends exclusive.
    std::array<std::uint32_t, 4> xyxy{};
    std::int64_t category = 0;
    // One per binary block of the detection.
    std::vector<image_meta_t> binary_metas;
};

// Every key is required.
void from_json(const nlohmann::json& j, detected_meta_t& meta);

} // namespace korvane::schemas::imgseg
