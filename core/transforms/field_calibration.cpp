/*
 * Derives a pinhole's matrices once, in the constructor, so the accessors only read them and the
 * position and axis need just the stored inverse rotation.
 */
#include "field_calibration.hpp"

#include <glm/matrix.hpp>

namespace korvane {

field_calibration_t::field_calibration_t(const glm::mat3& rotation, const glm::vec3& translation,
                                         const glm::vec2& focal)
    : _rotation(rotation), _translation(translation), _focal(focal),
      // Not assumed orthogonal: a calibration is what the solver left.
      _inverse_rotation(glm::inverse(rotation)) {
    // w receives the depth, so dividing by it adds 0.5 to x and y, putting the optical axis at the
    // texture's middle.
    _projection = glm::mat4(glm::vec4(focal.x, 0, 0, 0), glm::vec4(0, focal.y, 0, 0),
                            glm::vec4(0.5f, 0.5f, 201.0f / 199.0f, 1), glm::vec4(0, 0, -400.0f / 199.0f, 0));
    glm::mat4 move(1.0f);
    move[3] = glm::vec4(translation, 1.0f);
    _camera_matrix = _projection * move * glm::mat4(rotation);
}

glm::vec3 field_calibration_t::camera_position() const {
    // The model point that maps to the camera's origin, from solving R X + t = 0.
    return -(_inverse_rotation * _translation);
}

glm::vec3 field_calibration_t::camera_look_at() const {
    return _inverse_rotation * glm::vec3(0, 0, 1);
}

} // namespace korvane
