#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace korvane::schemas {

// A camera's lens distortion.
struct lens_t {
    // Travels as its integer value; values other than these two stay as read.
    enum class kind_t : std::int32_t { polynomial = 0, logarithmic = 1 };

    float k1 = 0;
    float k2 = 0;
    float p1 = 0;
    float p2 = 0;
    float cx = 0.5f;
    float cy = 0.5f;
    float scale = 1;
    float aspect = 16.0f / 9.0f;
    kind_t kind = kind_t::polynomial;
};

void from_json(const nlohmann::json& j, lens_t& lens);
void to_json(nlohmann::json& j, const lens_t& lens);

} // namespace korvane::schemas
