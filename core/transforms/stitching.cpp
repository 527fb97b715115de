/*
 * Finds the line where two camera image planes meet and derives a seam direction from it, then
 * locates where a seam plane cuts a camera's top and bottom edges. Both rely on the matrices
 * turning a texture point (u, v, 1) into a ray from an origin at the camera centre. The sampling
 * helpers at the end are independent of this, with linspace supplying the parameters for
 * interpolate.
 */
#include "stitching.hpp"

#include <glm/geometric.hpp>

#include <utility>

namespace Coordinates {

std::optional<glm::vec3> cameras_crossfade_direction(const glm::mat3& pa, const glm::mat3& pb) {
    // The image plane through the texture's top-left, bottom-left and top-right corners.
    const auto image_plane = [](const glm::mat3& p) {
        const glm::vec3 a = p * glm::vec3(0, 0, 1);
        const glm::vec3 b = p * glm::vec3(0, 1, 1);
        const glm::vec3 c = p * glm::vec3(1, 0, 1);
        // With an identity matrix the corners lie at z = 1, so n is (0, 0, -1) and the offset -1.
        const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
        return std::pair(n, glm::dot(n, a));
    };
    const auto [na, da] = image_plane(pa);
    const auto [nb, db] = image_plane(pb);
    const glm::vec3 v = glm::cross(na, nb);
    const float vv = glm::dot(v, v);
    if (vv == 0.0f)
        return std::nullopt;
    // The point of the shared line closest to the origin; crossed with the line's direction v it
    // gives the normal of the plane holding both.
    const glm::vec3 nearest = (da * glm::cross(nb, v) + db * glm::cross(v, na)) / vv;
    return glm::normalize(glm::cross(v, nearest));
}

glm::vec2 calc_camera_clip_points(const glm::mat3& p, const LensParameters& lens, const glm::vec3& n,
                                  float u0) {
    const auto crossing = [&](float v) {
        const auto side = [&](float u) {
            const glm::vec2 q = lens.undistort_point(glm::vec2(u, v));
            return glm::dot(n, p * glm::vec3(q, 1.0f));
        };
        // A central difference: the lens has no closed-form slope in both of its kinds.
        constexpr float h = 1e-3f;
        // Each edge is searched separately from the same u0.
        return newton_rhapson(
            [&](float u) { return std::pair(side(u), (side(u + h) - side(u - h)) / (2 * h)); }, u0, 10);
    };
    return {crossing(0.0f), crossing(1.0f)};
}

std::vector<float> linspace(float a, float b, std::size_t count, bool inclusive) {
    std::vector<float> values;
    values.reserve(count);
    // From 0 to 1 in 5 values the step is 0.25 inclusive, 0.2 otherwise. An inclusive count of 0
    // wraps here, but the loop then never runs.
    const std::size_t steps = inclusive ? count - 1 : count;
    const float step = steps == 0 ? 0.0f : (b - a) / float(steps);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(a + step * float(i));
    // Rounding could make the last sum miss b; a single value stays a.
    if (inclusive && count > 1)
        values.back() = b;
    return values;
}

std::vector<glm::vec2> interpolate(glm::vec2 p, glm::vec2 q, std::size_t count) {
    std::vector<glm::vec2> points;
    points.reserve(count);
    for (float t : linspace(0.0f, 1.0f, count, true))
        points.push_back(p + t * (q - p));
    return points;
}

} // namespace Coordinates
