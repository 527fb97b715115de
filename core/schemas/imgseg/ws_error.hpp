#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::schemas::imgseg {

// A failure the segmentation service reports instead of an answer; read only.
struct ws_error_t {
    std::string msg;
    std::optional<std::string> stack;
    std::uint32_t n_binary_blocks = 0;
};

// Every key is required.
void from_json(const nlohmann::json& j, ws_error_t& error);

} // namespace korvane::schemas::imgseg
