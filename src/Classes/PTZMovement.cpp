/*
 * Computes speeds purely from the arguments, keeping nothing between calls. The velocity function
 * chooses between three laws, for the joystick, a real camera's keys and the virtual view's keys;
 * the two power helpers shape the joystick's zoom.
 */
#include "Classes/PTZMovement.hpp"

#include <cmath>
#include <numbers>

// For a real camera's keyboard the first key is "ptz_keyboard_pan_sensitivity".
std::array<QString, 3> PTZMovement::sensitivityKeys(bool is_ptz, bool joystick) {
    const QString prefix = QString(is_ptz ? "ptz" : "livestream") + (joystick ? "_joystick" : "_keyboard");
    return {prefix + "_pan_sensitivity", prefix + "_tilt_sensitivity", prefix + "_zoom_sensitivity"};
}

// std::pow gives NaN for a negative base with a fractional exponent, so the sign is taken off and
// put back: -0.5 to the 2.2 gives about -0.22.
double PTZMovement::signedPow(double x, double p) {
    return x >= 0 ? std::pow(x, p) : -std::pow(-x, p);
}

// v = 0 gives the geometric mean of the gains, about 0.087 for 0.005 and 1.5. The gains must have
// a positive ratio.
double PTZMovement::mapSens(double v, double minGain, double maxGain) {
    return minGain * std::pow(maxGain / minGain, (v + 1) * 0.5);
}

glm::vec3 PTZMovement::velocity(const std::optional<glm::vec3>& joystick, bool enable_joystick, bool is_ptz,
                                const keys_t& keys, const sensitivities_t& sensitivities) {
    const glm::vec3& j = sensitivities.joystick;
    const glm::vec3& k = sensitivities.keyboard;
    if (joystick) {
        if (!enable_joystick)
            return glm::vec3(0.0f);
        const glm::vec3& d = *joystick;
        const float zoom =
            std::abs(d.z) > 0.001f ? float(10 * mapSens(j.z, 0.005, 1.5) * signedPow(d.z, 2.2)) : 0.0f;
        return {100 * d.x * std::exp(j.x), 100 * d.y * std::exp(j.y), zoom};
    }
    if (is_ptz) {
        // The second key of each pair wins when both are held.
        const auto axis = [](bool first, float first_sign, bool second, float sensitivity) {
            // Linear: sensitivity -1 stops the axis, 0 gives 0.5 and 1 gives 1.
            const float speed = 0.5f * sensitivity + 0.5f;
            return second ? -first_sign * speed : first ? first_sign * speed : 0.0f;
        };
        return {axis(keys.left, 1, keys.right, k.x), axis(keys.up, -1, keys.down, k.y),
                axis(keys.zoom_in, 1, keys.zoom_out, k.z)};
    }
    // Shift doubles the speed. Opposite keys cancel out here, unlike in the branch above.
    const float s = keys.shift ? 1.0f : 0.5f;
    const auto held = [](bool key) { return key ? 1.0f : 0.0f; };
    return {(held(keys.left) - held(keys.right)) * s * std::exp(k.x),
            (held(keys.down) - held(keys.up)) * s * std::exp(k.y),
            (held(keys.zoom_in) - held(keys.zoom_out)) * s * std::exp(k.z)};
}

glm::vec2 PTZMovement::gyroscopePanTilt(float pitch, float yaw) {
    constexpr float degree = std::numbers::pi_v<float> / 180.0f;
    return {pitch * degree, -yaw * degree};
}
