#pragma once

#include "schemas/camera_base.hpp"
#include "schemas/source_base.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace korvane::schemas {

// A source with its plain cameras, as previews list them; read only.
struct source_preview_t : source_base_t {
    std::vector<camera_base_t> cameras;
};

void from_json(const nlohmann::json& j, source_preview_t& source);

} // namespace korvane::schemas
