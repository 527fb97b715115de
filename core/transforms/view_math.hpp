#pragma once

// Free geometry functions shared by the view transform and its users.

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace Coordinates {

// Rx(tilt) * Ry(pan), right-handed.
glm::mat4 pan_tilt(glm::vec2 pan_tilt_angles);

// (atan2(d.x, d.z), -asin(d.y / |d|)); an angle whose length is under 1e-5 is 0.
glm::dvec2 pan_tilt_of(const glm::dvec3& d);
glm::vec2 pan_tilt_of(const glm::vec3& d);

// The signed angle from a to b about the axis, both seen in the plane across the axis; 0 when
// either projection is shorter than 1e-5.
float angle_around(const glm::vec3& a, const glm::vec3& b, const glm::vec3& axis);

// The central projection from the point c onto the plane z = h.
glm::mat4 calc_to_ground_projection(float h, const glm::vec3& c);

// The matrix divided by the length of its third column's part orthogonal to the first two: the
// rays stay, their length is normalised.
glm::mat3 rescale_perspective_transform(const glm::mat3& m);

} // namespace Coordinates
