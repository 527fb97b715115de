#pragma once

// A player view's PTZ velocity (pan, tilt and zoom speeds) from its joystick or, without one,
// from the held arrow and zoom keys, each input with its own pan, tilt and zoom sensitivities.
// Sensitivities are exponents for the joystick and the virtual view's keys, linear gains for a
// real PTZ camera's keys; 0 is the neutral setting.

#include <QString>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <optional>

class PTZMovement {
public:
    struct keys_t {
        bool left = false;
        bool right = false;
        bool up = false;
        bool down = false;
        bool zoom_in = false;
        bool zoom_out = false;
        bool shift = false;
    };
    struct sensitivities_t {
        glm::vec3 joystick{1.0f, 1.0f, 1.0f};
        glm::vec3 keyboard{1.0f, 1.0f, 1.0f};
    };

    // The settings keys of one input's pan, tilt and zoom sensitivity; a missing key reads 0.
    static std::array<QString, 3> sensitivityKeys(bool is_ptz, bool joystick);

    static double signedPow(double x, double p);
    // From minGain at v = -1 to maxGain at v = 1, geometrically.
    static double mapSens(double v, double minGain, double maxGain);

    // A present joystick decides alone (nothing while joystick input is off); the keys are read
    // only without one.
    static glm::vec3 velocity(const std::optional<glm::vec3>& joystick, bool enable_joystick, bool is_ptz,
                              const keys_t& keys, const sensitivities_t& sensitivities);

    // The gyroscope's pitch and yaw in degrees as the pan/tilt it follows, in radians.
    static glm::vec2 gyroscopePanTilt(float pitch, float yaw);
};
