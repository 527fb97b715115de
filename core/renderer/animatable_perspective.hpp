#pragma once

// A camera pose in a form that blends smoothly: position, orientation and surface scale.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace korvane {

class animatable_perspective_t {
public:
    // A camera pose as the view transform gives it.
    struct perspective_t {
        glm::vec3 camera_position{0.0f};
        // The point looked at.
        glm::vec3 camera_center{0.0f, 0.0f, 1.0f};
        glm::vec3 camera_up{0.0f, 1.0f, 0.0f};
        float surface_scale = 1.0f;
    };

    explicit animatable_perspective_t(const perspective_t& perspective);
    animatable_perspective_t(const glm::vec3& position, const glm::quat& orientation, float scale);

    // Model to camera: camera x to the right, y down, z forward.
    glm::mat4 model_to_camera_transform() const;

    // From `from` (c = 0) to `to` (c = 1): position linearly, orientation along the shorter arc
    // (not renormalised), scale geometrically.
    static animatable_perspective_t interpolate(const animatable_perspective_t& from,
                                                const animatable_perspective_t& to, float c);

    glm::vec3 position;
    glm::quat orientation;
    float scale;
};

} // namespace korvane
