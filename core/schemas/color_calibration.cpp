/*
 * Converts colour calibrations to and from JSON and blends two of them. Reading goes through the
 * keyed deserialize helpers, which hand each lookup table, vector and matrix to its own from_json.
 * Blending touches only alphas and betas, and interpolate is interpolate_toward run on a copy.
 */
#include "schemas/color_calibration.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

#include <algorithm>

namespace korvane::schemas {

void from_json(const nlohmann::json& j, color_calibration_t& calibration) {
    calibration.timestamp =
        fixed_point_t<1000u, long long>(json_detail::convert<std::int64_t>(j.at("timestamp")));
    // From here on an absent key keeps what calibration already held, and an explicit null clears
    // the optional.
    deserialize(j, "alphas", calibration.alphas);
    deserialize(j, "betas", calibration.betas);
    deserialize(j, "algorithm", calibration.algorithm);
    deserialize(j, "colorspace", calibration.colorspace);
    deserialize(j, "cluster_centers", calibration.cluster_centers);
    deserialize(j, "cluster_precisions", calibration.cluster_precisions);
    deserialize(j, "cluster_weights", calibration.cluster_weights);
    deserialize(j, "rgb_lookups", calibration.rgb_lookups);
}

void to_json(nlohmann::json& j, const color_calibration_t& calibration) {
    j = nlohmann::json{
        {"timestamp", calibration.timestamp.count()},
        {"algorithm", calibration.algorithm},
        {"colorspace", calibration.colorspace},
        {"rgb_lookups", calibration.rgb_lookups},
        {"alphas", calibration.alphas},
        {"betas", calibration.betas},
        {"cluster_centers", calibration.cluster_centers},
        {"cluster_precisions", calibration.cluster_precisions},
        {"cluster_weights", calibration.cluster_weights},
    };
}

// Each channel needs at least 256 entries, of which the first 256 are read. An entry such as 300
// fails because it does not fit a byte.
void from_json(const nlohmann::json& j, color_calibration_t::rgb_lookup_t& lookup) {
    deserialize(j, "red", lookup.red);
    deserialize(j, "green", lookup.green);
    deserialize(j, "blue", lookup.blue);
}

void to_json(nlohmann::json& j, const color_calibration_t::rgb_lookup_t& lookup) {
    j = nlohmann::json{{"red", lookup.red}, {"green", lookup.green}, {"blue", lookup.blue}};
}

namespace {

void blend(std::optional<std::vector<glm::vec3>>& result, const std::optional<std::vector<glm::vec3>>& a,
           const std::optional<std::vector<glm::vec3>>& b, float t) {
    if (!a || !b)
        return;
    // Entries of a beyond b's length keep their values. The result must already hold n entries,
    // which is so because the caller passes the same vector as result and a.
    const std::size_t n = std::min(a->size(), b->size());
    // With t = 0.25, 1.0 and 2.0 give 0.75 + 0.5 = 1.25. t is not clamped, so values outside 0 to
    // 1 extrapolate.
    for (std::size_t i = 0; i < n; ++i) {
        (*result)[i] = (*a)[i] * (1.0f - t) + (*b)[i] * t;
    }
}

} // namespace

color_calibration_t interpolate(const color_calibration_t& a, const color_calibration_t& b, float t) {
    color_calibration_t result = a;
    interpolate_toward(result, b, t);
    return result;
}

void interpolate_toward(color_calibration_t& a, const color_calibration_t& b, float t) {
    blend(a.alphas, a.alphas, b.alphas, t);
    blend(a.betas, a.betas, b.betas, t);
}

} // namespace korvane::schemas
