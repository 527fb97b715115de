#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::schemas {

// The cameras of a view in rows, top to bottom, each row left to right by camera index.
struct raw_layout_t {
    std::optional<std::vector<std::vector<std::uint64_t>>> rows;
};

void from_json(const nlohmann::json& j, raw_layout_t& layout);
void to_json(nlohmann::json& j, const raw_layout_t& layout);

} // namespace korvane::schemas
