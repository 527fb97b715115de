/*
 * Converts a look-at camera into a position, quaternion and scale that can be blended, and turns
 * such a pose into a view matrix. The stored rotation has camera y pointing down;
 * model_to_camera_transform flips it back, so both signs must change together.
 */
#include "renderer/animatable_perspective.hpp"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <cmath>

namespace korvane {

animatable_perspective_t::animatable_perspective_t(const perspective_t& perspective)
    : position(perspective.camera_position), scale(perspective.surface_scale) {
    // The centre must differ from the position and the up vector must not be parallel to the view,
    // or normalizing a zero vector yields NaN.
    const glm::vec3 f = glm::normalize(perspective.camera_center - perspective.camera_position);
    const glm::vec3 s = glm::normalize(glm::cross(f, perspective.camera_up));
    const glm::vec3 u = glm::cross(s, f);
    // Rows s, -u, f; glm's matrices are built from columns.
    orientation = glm::quat_cast(glm::transpose(glm::mat3(s, -u, f)));
}

animatable_perspective_t::animatable_perspective_t(const glm::vec3& pose_position,
                                                   const glm::quat& pose_orientation, float pose_scale)
    : position(pose_position), orientation(pose_orientation), scale(pose_scale) {}

glm::mat4 animatable_perspective_t::model_to_camera_transform() const {
    glm::mat3 m = glm::mat3_cast(orientation);
    // Negating the second row turns camera y back up.
    for (int column = 0; column < 3; ++column)
        m[column][1] = -m[column][1];
    glm::mat4 result(m);
    // Uses the flipped matrix, so the camera position maps to the origin. The scale is not
    // applied.
    result[3] = glm::vec4(-(m * position), 1.0f);
    return result;
}

animatable_perspective_t animatable_perspective_t::interpolate(const animatable_perspective_t& from,
                                                               const animatable_perspective_t& to, float c) {
    const glm::vec3 position = (1.0f - c) * from.position + c * to.position;
    // Blends by ratio: halfway from 1 to 4 is 2. Both scales must be positive.
    const float scale = std::exp((1.0f - c) * std::log(from.scale) + c * std::log(to.scale));
    if (c <= 0.0f)
        return {position, from.orientation, scale};
    if (c >= 1.0f)
        return {position, to.orientation, scale};
    float d = glm::dot(from.orientation, to.orientation);
    glm::quat target = to.orientation;
    // A quaternion and its negative are the same rotation; flipping the sign takes the shorter
    // arc.
    if (d < 0.0f) {
        target = -target;
        d = -d;
    }
    float a = 1.0f - c;
    float b = c;
    // Nearly equal rotations keep the linear weights, avoiding division by a vanishing sine; a dot
    // product rounded above 1 also skips the square root. At d = 0.707 and c = 0.5, both weights
    // are about 0.541.
    if (d <= 0.9999999f) {
        const float theta = std::atan2(std::sqrt(1.0f - d * d), d);
        const float sine = std::sin(theta);
        a = std::sin((1.0f - c) * theta) / sine;
        b = std::sin(c * theta) / sine;
    }
    return {position, a * from.orientation + b * target, scale};
}

} // namespace korvane
