#pragma once

// A player view's joystick: the movement of the first attached device, by the mapping of its
// name, from the service's latest snapshot. Any thread may poll; the gain may be set from any.

#include "Joystick/JoystickMapping.hpp"
#include "Joystick/JoystickService.hpp"

#include <glm/vec3.hpp>

#include <atomic>
#include <optional>

class JoystickController {
public:
    explicit JoystickController(JoystickService& service = JoystickService::shared());

    // None without a device or while the first one rests.
    std::optional<glm::vec3> poll() const;
    void setZoomStepGain(float gain) { _zoom_step_gain = gain; }
    float zoomStepGain() const { return _zoom_step_gain; }

private:
    JoystickService& _service;
    std::atomic<float> _zoom_step_gain{JoystickMapping::default_zoom_step_gain};
};
