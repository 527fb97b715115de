#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::schemas::imgseg {

// An image travelling as a binary block of the segmentation service.
struct image_meta_t {
    std::string format;
    // Columns, rows, channels.
    std::array<std::uint32_t, 3> shape{};
    std::optional<std::string> name;
};

void to_json(nlohmann::json& j, const image_meta_t& meta);
// Every key is required.
void from_json(const nlohmann::json& j, image_meta_t& meta);

} // namespace korvane::schemas::imgseg
