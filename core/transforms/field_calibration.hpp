#pragma once

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace korvane {

// The calibrated pinhole of a view's whole panorama, placed in the field model (metres, ground
// z = 0, z up). A model point X is seen at R X + t (x right, y down, z forward).
class field_calibration_t {
public:
    field_calibration_t(const glm::mat3& rotation, const glm::vec3& translation, const glm::vec2& focal);

    const glm::mat3& rotation() const { return _rotation; }
    const glm::vec3& translation() const { return _translation; }
    // Focal lengths in units of the panorama texture.
    const glm::vec2& focal() const { return _focal; }
    const glm::mat3& inverse_rotation() const { return _inverse_rotation; }
    // Camera coordinates to panorama texture, depth 1..200 to -1..1.
    const glm::mat4& projection() const { return _projection; }
    // Model to panorama texture: projection, translation, rotation.
    const glm::mat4& camera_matrix() const { return _camera_matrix; }

    glm::vec3 camera_position() const;
    // The optical axis in the model.
    glm::vec3 camera_look_at() const;

private:
    glm::mat3 _rotation;
    glm::vec3 _translation;
    glm::vec2 _focal;
    glm::mat3 _inverse_rotation;
    glm::mat4 _projection;
    glm::mat4 _camera_matrix;
};

} // namespace korvane
