#pragma once

#include "schemas/camera.hpp"
#include "schemas/source_base.hpp"
#include "schemas/source_preview.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace korvane::schemas {

// A source with its full cameras; read only.
struct source_t : source_base_t {
    using preview_t = source_preview_t;

    std::vector<camera_t> cameras;
};

void from_json(const nlohmann::json& j, source_t& source);

} // namespace korvane::schemas
