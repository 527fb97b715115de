/*
 * Turns one device state into a pan, tilt and zoom movement in three steps: map picks the family
 * from the name, raw runs that family's reader, and shape drops noise and scales the rest. Nothing
 * is kept between calls, so the result depends only on the device and the gain passed in. The
 * input helpers answer released or zero for an input the device lacks, so readers can ask without
 * checking its layout first.
 */
#include "Joystick/JoystickMapping.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// The device-family words, tested in this order.
constexpr const char* techsolo = "techsolo";
constexpr const char* nimbus = "nimbus";
constexpr const char* extreme_3d = "logitech extreme 3d";
constexpr const char* axis = "axis";
constexpr const char* ch_desktop = "ch products ip desktop";

// Numbers count from 1, so button 1 is buttons[0]; 0 or a number past the end reads as released.
bool button(const JoystickState& device, std::size_t number) {
    return number >= 1 && number <= device.buttons.size() && device.buttons[number - 1];
}

float axis_value(const JoystickState& device, std::size_t index) {
    return index < device.axes.size() ? device.axes[index] : 0.0f;
}

bool hat(const JoystickState& device, JoystickState::hat_direction_t direction) {
    return device.hat && (*device.hat)[direction];
}

// The guard keeps the logarithm defined. At a gain of 50 a factor of 1.01 gives about 0.5, and
// 0.99 about -0.5.
float zoom_rate(float factor, float gain) {
    return factor > 0 ? std::log(factor) * gain : 0.0f;
}

bool between(float value, float low, float high) {
    return value > low && value < high;
}

} // namespace

std::optional<glm::vec3> JoystickMapping::shape(const raw_t& raw) {
    const float n = raw.noise_threshold;
    const float scale = std::exp2(raw.sensitivity);
    const float pan = std::abs(raw.pan) > n ? raw.pan / scale / -100.0f : 0.0f;
    const float tilt = std::abs(raw.tilt) > n ? raw.tilt / scale / -100.0f : 0.0f;
    const float zoom = std::abs(raw.zoom) > n ? raw.zoom : 0.0f;
    if (pan == 0 && tilt == 0 && zoom == 0)
        return std::nullopt;
    return glm::vec3(pan, tilt, zoom);
}

JoystickMapping::family_t JoystickMapping::family(const std::string& device_name) {
    std::string lower = device_name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return familyOfLowerCase(lower);
}

// Expects lower-case text. A name holding two of the words goes to the one tested first, so
// reordering the tests can change a device's mapping.
JoystickMapping::family_t JoystickMapping::familyOfLowerCase(std::string_view lower) {
    const auto has = [&](const char* word) { return lower.find(word) != std::string_view::npos; };
    if (has(techsolo))
        return family_t::techsolo_tg20;
    if (has(nimbus))
        return family_t::nimbus;
    if (has(extreme_3d))
        return family_t::extreme_3d;
    if (has(axis))
        return family_t::axis;
    if (has(ch_desktop))
        return family_t::ch_desktop;
    return family_t::gamepad_default;
}

JoystickMapping::raw_t JoystickMapping::raw(family_t family, const JoystickState& device,
                                            float zoom_step_gain) {
    switch (family) {
    case family_t::gamepad_default:
    case family_t::nimbus:
        return mapGamepadDefault(device, zoom_step_gain);
    case family_t::extreme_3d:
    case family_t::techsolo_tg20:
        return mapLogitechExtreme3D(device, zoom_step_gain);
    case family_t::axis:
        return mapAxisJoystick(device);
    case family_t::ch_desktop:
        return mapCHDesktopJoystick(device, zoom_step_gain);
    }
    return {};
}

std::optional<glm::vec3> JoystickMapping::map(const JoystickState& device, float zoom_step_gain) {
    const family_t f =
        device.lowerCaseName.empty() ? family(device.name()) : familyOfLowerCase(device.lowerCaseName);
    return shape(raw(f, device, zoom_step_gain));
}

// Later assignments win: the hat replaces the stick and buttons replace the hat. For zoom, button
// 7 beats 8, 8 beats 5, and each of these beats 6 and axis 3.
JoystickMapping::raw_t JoystickMapping::mapGamepadDefault(const JoystickState& device, float gain) {
    raw_t r;
    const auto& axes = device.axes;
    if (axes.size() >= 4)
        r.zoom = axes[3];
    // An absent axis reads 0 and fails this test, so axes[0] is indexed only when it exists.
    if (std::abs(axis_value(device, 0)) > 0.1f)
        r.pan = 5 * axes[0];
    if (std::abs(axis_value(device, 1)) > 0.1f)
        r.tilt = -5 * axes[1];
    if (hat(device, JoystickState::left))
        r.pan = -0.4f;
    if (hat(device, JoystickState::right))
        r.pan = 0.4f;
    if (hat(device, JoystickState::up))
        r.tilt = 0.4f;
    if (hat(device, JoystickState::down))
        r.tilt = -0.4f;
    if (button(device, 1))
        r.pan = -0.8f;
    if (button(device, 3))
        r.pan = 0.8f;
    if (button(device, 4))
        r.tilt = 0.8f;
    if (button(device, 2))
        r.tilt = -0.8f;
    if (button(device, 6))
        r.zoom = zoom_rate(1.01f, gain);
    if (device.buttons.size() >= 8 && button(device, 8))
        r.zoom = zoom_rate(1.02f, gain);
    else if (button(device, 5))
        r.zoom = zoom_rate(0.99f, gain);
    if (button(device, 7))
        r.zoom = zoom_rate(0.98f, gain);
    return r;
}

JoystickMapping::raw_t JoystickMapping::mapLogitechExtreme3D(const JoystickState& device, float gain) {
    raw_t r;
    const std::size_t axes = device.axes.size();
    r.pan = axes == 3 ? device.axes[2] : 0.0f;
    r.tilt = axes >= 2 ? device.axes[1] : 0.0f;
    // At -1 the axis gives an exponent of 1, which makes shape halve the tilt; at 1 it doubles it.
    r.sensitivity = axes >= 7 ? -device.axes[6] : 0.0f;
    // Axis 9 is an eight-position switch reported as an axis.
    const bool has_switch = axes >= 11;
    const float a9 = has_switch ? device.axes[9] : 0.0f;
    float factor = 0;
    if (button(device, 6))
        factor = 1.01f;
    else {
        // Eight even positions from -1 to 1 read -1 + 2k/7: position 6 is about 0.714, 2 about
        // -0.429 and 4 about 0.143, each inside one of the narrow windows here and below.
        if (button(device, 5) || (has_switch && between(a9, 0.7f, 0.8f)))
            factor = 1.005f;
        if (button(device, 3) || (has_switch && between(a9, -0.5f, -0.4f)))
            factor = 0.995f;
        if (has_switch && a9 == -1.0f)
            factor = 1.01f;
    }
    // Tested last and outside the branch, so this step overrides button 6 and the others.
    if (button(device, 4) || (has_switch && between(a9, 0.14f, 0.15f)))
        factor = 0.99f;
    r.zoom = factor == 0 ? 0.0f : zoom_rate(factor, gain);
    return r;
}

JoystickMapping::raw_t JoystickMapping::mapAxisJoystick(const JoystickState& device) {
    raw_t r;
    r.pan = axis_value(device, 0);
    r.tilt = -axis_value(device, 1);
    r.zoom = axis_value(device, 2);
    r.noise_threshold = 0.05f;
    return r;
}

JoystickMapping::raw_t JoystickMapping::mapCHDesktopJoystick(const JoystickState& device, float gain) {
    raw_t r;
    r.pan = axis_value(device, 0);
    r.tilt = -axis_value(device, 1);
    const float a = axis_value(device, 2);
    // A factor of 0 marks no zoom and stays for deflections up to 0.05; 0.3 selects 1.01 and 0.8
    // selects 1.02.
    float factor = 0;
    if (a < -0.5f)
        factor = 0.98f;
    else if (a > -0.5f && a < -0.05f)
        factor = 0.99f;
    else if (a > 0.05f && a < 0.5f)
        factor = 1.01f;
    else if (a > 0.5f)
        factor = 1.02f;
    r.zoom = factor == 0 ? 0.0f : zoom_rate(factor, gain);
    return r;
}
