#pragma once

#include "utils/fixed_point.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// How to match the colours of a view's cameras at one moment.
struct color_calibration_t {
    // Per channel, the output value for each input value.
    struct rgb_lookup_t {
        std::array<std::uint8_t, 256> red{};
        std::array<std::uint8_t, 256> green{};
        std::array<std::uint8_t, 256> blue{};
    };

    fixed_point_t<1000u, long long> timestamp;
    std::optional<std::string> algorithm;
    std::optional<std::string> colorspace;
    std::optional<std::vector<rgb_lookup_t>> rgb_lookups;
    std::optional<std::vector<glm::vec3>> alphas;
    std::optional<std::vector<glm::vec3>> betas;
    std::optional<std::vector<std::vector<glm::vec3>>> cluster_centers;
    std::optional<std::vector<std::vector<glm::mat3>>> cluster_precisions;
    std::optional<std::vector<std::vector<float>>> cluster_weights;
};

// "timestamp" is required; its failures are the JSON library's own exceptions.
void from_json(const nlohmann::json& j, color_calibration_t& calibration);
void to_json(nlohmann::json& j, const color_calibration_t& calibration);
void from_json(const nlohmann::json& j, color_calibration_t::rgb_lookup_t& lookup);
void to_json(nlohmann::json& j, const color_calibration_t::rgb_lookup_t& lookup);

// A copy of a whose alphas and betas are blended toward b's by t, index by index where both have them.
color_calibration_t interpolate(const color_calibration_t& a, const color_calibration_t& b, float t);
// The same in place: a's alphas and betas blended toward b's.
void interpolate_toward(color_calibration_t& a, const color_calibration_t& b, float t);

} // namespace korvane::schemas
