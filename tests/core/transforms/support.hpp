/*
 * Shared helpers for the transform tests: a known camera pose, a ready layout of HD cameras, a
 * projective point transform and a tolerant vector comparison.
 */
#pragma once

#include "transforms/field_calibration.hpp"
#include "transforms/player_view_transform.hpp"

#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace korvane::test {

// A camera 30 m behind and 10 m above the field origin, looking at it.
// A roll turns its picture about the optical axis.
inline field_calibration_t looking_at_origin(float roll = 0, glm::vec2 focal = {1, 1}) {
    // glm takes matrices by column, so these vectors are the images of the x and y axes.
    const glm::mat3 rolled(glm::vec3(std::cos(roll), std::sin(roll), 0),
                           glm::vec3(-std::sin(roll), std::cos(roll), 0), glm::vec3(0, 0, 1));
    // The transpose turns the right, down and forward axes into rows, giving a world-to-camera
    // rotation.
    const glm::mat3 rotation =
        rolled * glm::transpose(glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, -0.3162278f, -0.9486833f),
                                          glm::vec3(0, 0.9486833f, -0.3162278f)));
    // The translation is -R * C for the camera position C = (0, -30, 10), whose distance from the
    // origin is sqrt(1000) = 31.6228. It lies on the optical axis, so the roll leaves it
    // unchanged.
    return field_calibration_t(rotation, rolled * glm::vec3(0, 0, 31.622776f), focal);
}

inline Coordinates::PlayerViewTransform hd_cameras(std::size_t n) {
    Coordinates::PlayerViewTransform transform(n);
    for (std::size_t i = 0; i < n; ++i)
        transform.set_camera_size(i, {1920, 1080});
    return transform;
}

// The division by w makes projective matrices usable; w must not be zero.
inline glm::vec3 apply(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 q = m * glm::vec4(p, 1);
    return glm::vec3(q) / q.w;
}

// The tolerance is absolute up to an expected magnitude of 1 and relative above it.
template <int N>
void expect_near(const glm::vec<N, float>& actual, const glm::vec<N, float>& expected, float tolerance,
                 const std::string& name) {
    for (int i = 0; i < N; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i])))
            << name << ", component " << i;
}

} // namespace korvane::test
