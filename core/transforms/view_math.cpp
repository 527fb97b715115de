/*
 * Converts between directions and pan/tilt angles, measures signed angles, and builds or rescales
 * projection matrices. The functions share no state beyond one length threshold, under which an
 * angle is reported as 0. Matrices are written column by column, as glm stores them.
 */
#include "view_math.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace Coordinates {

namespace {
constexpr double short_length = 1e-5;
}

glm::mat4 pan_tilt(glm::vec2 pan_tilt_angles) {
    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), pan_tilt_angles.y, glm::vec3(1, 0, 0));
    const glm::mat4 pan = glm::rotate(glm::mat4(1.0f), pan_tilt_angles.x, glm::vec3(0, 1, 0));
    // A vector is panned first, then tilted; rotations do not commute, so the order matters.
    return tilt * pan;
}

glm::dvec2 pan_tilt_of(const glm::dvec3& d) {
    const double length = glm::length(d);
    const double horizontal = std::hypot(d.x, d.z);
    // A vertical direction has no heading: (0, 1, 0) gives pan 0 and tilt -pi/2.
    const double pan = horizontal < short_length ? 0.0 : std::atan2(d.x, d.z);
    const double tilt = length < short_length ? 0.0 : -std::asin(std::clamp(d.y / length, -1.0, 1.0));
    return {pan, tilt};
}

glm::vec2 pan_tilt_of(const glm::vec3& d) {
    return glm::vec2(pan_tilt_of(glm::dvec3(d)));
}

float angle_around(const glm::vec3& a, const glm::vec3& b, const glm::vec3& axis) {
    const glm::vec3 n = glm::normalize(axis);
    const glm::vec3 pa = a - n * glm::dot(a, n);
    const glm::vec3 pb = b - n * glm::dot(b, n);
    const float la = glm::length(pa);
    const float lb = glm::length(pb);
    if (la < short_length || lb < short_length)
        return 0.0f;
    // Rounding can push the cosine just past 1, where acos would give NaN.
    const float angle = std::acos(std::max(-1.0f, std::min(1.0f, glm::dot(pa / la, pb / lb))));
    // About z, from x to y is +pi/2 and from y to x is -pi/2.
    return glm::dot(glm::cross(pa, pb), n) < 0.0f ? -angle : angle;
}

glm::mat4 calc_to_ground_projection(float h, const glm::vec3& c) {
    // X -> c + (X - c) (h - c.z) / (X.z - c.z), with w = X.z - c.z.
    glm::mat4 g(0.0f);
    // With c = (0, 0, 2) and h = 0, the point (1, 0, 1) gives x = -2 and w = -1, hence (2, 0, 0).
    g[0] = glm::vec4(h - c.z, 0, 0, 0);
    g[1] = glm::vec4(0, h - c.z, 0, 0);
    g[2] = glm::vec4(c.x, c.y, h, 1);
    g[3] = glm::vec4(-c.x * h, -c.y * h, -h * c.z, -c.z);
    return g;
}

glm::mat3 rescale_perspective_transform(const glm::mat3& m) {
    const glm::vec3 e0 = glm::normalize(m[0]);
    glm::vec3 e1 = m[1] - e0 * glm::dot(m[1], e0);
    e1 = glm::normalize(e1);
    // For diag(2, 2, 4) this part has length 4, so the result is diag(0.5, 0.5, 1).
    const glm::vec3 rest = m[2] - e0 * glm::dot(m[2], e0) - e1 * glm::dot(m[2], e1);
    return m / glm::length(rest);
}

} // namespace Coordinates
