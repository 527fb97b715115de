#pragma once

// How a device's inputs become one joystick movement (pan, tilt, zoom): five device families,
// chosen by the lower-case name, have mappings of their own, every other device gets the default
// game-pad mapping. Raw pan and tilt arrive reversed and scaled by 1/100 (the view multiplies them
// back by 100 times its own sensitivity). Zoom buttons and stepped zoom axes select a factor f
// (below 1 out, above 1 in) that becomes the signed rate ln(f) times the zoom step gain.

#include "Joystick/JoystickState.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <string>
#include <string_view>

class JoystickMapping {
public:
    // The raw values of a mapping: pan, tilt, zoom, and the exponent s that scales pan and tilt
    // by 2^-s.
    struct raw_t {
        float pan = 0;
        float tilt = 0;
        float zoom = 0;
        float sensitivity = 0;
        float noise_threshold = 0.1f;
    };
    enum class family_t { gamepad_default, nimbus, extreme_3d, techsolo_tg20, axis, ch_desktop };

    static constexpr float default_zoom_step_gain = 50.0f;

    // Pan and tilt scaled and reversed, values within the noise threshold dropped; none when all
    // three are zero.
    static std::optional<glm::vec3> shape(const raw_t& raw);
    // The first containment in the lower-case name decides.
    static family_t family(const std::string& device_name);
    static family_t familyOfLowerCase(std::string_view lower_case_name);
    static raw_t raw(family_t family, const JoystickState& device, float zoom_step_gain);
    // The movement of the device by the mapping of its name.
    static std::optional<glm::vec3> map(const JoystickState& device, float zoom_step_gain);

    static raw_t mapGamepadDefault(const JoystickState& device, float zoom_step_gain);
    static raw_t mapLogitechExtreme3D(const JoystickState& device, float zoom_step_gain);
    static raw_t mapAxisJoystick(const JoystickState& device);
    static raw_t mapCHDesktopJoystick(const JoystickState& device, float zoom_step_gain);
};
