/*
 * Maps the first device of the latest snapshot to a movement; the local pointer keeps that list
 * alive meanwhile.
 */
#include "Joystick/JoystickController.hpp"

JoystickController::JoystickController(JoystickService& service) : _service(service) {}

std::optional<glm::vec3> JoystickController::poll() const {
    const auto devices = _service.snapshot();
    if (devices->empty())
        return std::nullopt;
    return JoystickMapping::map(devices->front(), _zoom_step_gain);
}
