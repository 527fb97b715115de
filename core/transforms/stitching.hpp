#pragma once

// Free functions of the stitching geometry: where two cameras' image planes meet, and where a
// seam plane crosses a camera's top and bottom edges.

#include "transforms/lens_parameters.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace Coordinates {

// The normal of the plane through the camera centre and the line in which the image planes of
// the two cameras meet, pointing to the side of the second; none when the planes are parallel.
std::optional<glm::vec3> cameras_crossfade_direction(const glm::mat3& pa, const glm::mat3& pb);

// The raw texture u at which the plane n . c = 0 crosses the camera's top edge (v = 0) and its
// bottom edge (v = 1), searched from u0.
glm::vec2 calc_camera_clip_points(const glm::mat3& p, const LensParameters& lens, const glm::vec3& n,
                                  float u0);

// `count` Newton-Raphson steps from x0, without a convergence test; f(x) gives the value and the
// slope, as a pair.
template <typename F> float newton_rhapson(F&& f, float x0, int count) {
    float x = x0;
    for (int i = 0; i < count; ++i) {
        const auto [value, slope] = f(x);
        x -= value / slope;
    }
    return x;
}

// `count` evenly spaced values from a; inclusive makes the last one b.
std::vector<float> linspace(float a, float b, std::size_t count, bool inclusive);

// The `count` points p + t (q - p), t from 0 to 1 inclusive.
std::vector<glm::vec2> interpolate(glm::vec2 p, glm::vec2 q, std::size_t count);

} // namespace Coordinates
