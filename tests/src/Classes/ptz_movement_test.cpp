// The PTZ velocity from a joystick or the held keys, over both kinds of view and sensitivities.

#include "Classes/PTZMovement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using keys_t = PTZMovement::keys_t;
using sensitivities_t = PTZMovement::sensitivities_t;

// All sensitivities missing from the settings read 0.
const sensitivities_t unset{glm::vec3(0.0f), glm::vec3(0.0f)};

// Takes pointers to members, so a case names just the keys it holds: keys({&keys_t::left}) sets
// `left` and leaves the others at their defaults.
keys_t keys(std::initializer_list<bool keys_t::*> held) {
    keys_t k;
    for (auto member : held)
        k.*member = true;
    return k;
}

TEST(PTZVelocity, JoystickKeysAndViewKinds) {
    struct case_t {
        const char* what;
        // A joystick that is present decides alone: if it is switched off the result is zero and
        // held keys are ignored. Keys count only when this is nullopt.
        std::optional<glm::vec3> joystick;
        bool enable_joystick;
        // Selects how keys combine. For a PTZ view the later of two opposite keys replaces the
        // earlier one and shift has no effect; for a virtual view opposite keys cancel and shift
        // doubles the speed.
        bool is_ptz;
        keys_t keys;
        // The first vector applies to the joystick, the second to the keys, each as pan, tilt and
        // zoom.
        sensitivities_t sensitivities;
        glm::vec3 expected;
    };
    // Full zoom deflection at sensitivity 0. 300 is 1.5 / 0.005, so this is 10 times mapSens(0,
    // 0.005, 1.5), about 0.866.
    const float zoom_one = float(10 * 0.005 * std::sqrt(300.0));
    const sensitivities_t k2{glm::vec3(0.0f), glm::vec3(2.0f, 1.0f, 0.0f)};
    // Joystick pan and tilt are scaled by 100 * exp(sensitivity): 0.01 gives 1 at sensitivity 0
    // and e at 1. Joystick zoom follows the power 2.2 with its sign kept, so -0.5 gives about
    // -0.188. PTZ keys move at 0.5 * (1 + sensitivity), which makes 1.5 for pan 2, while virtual
    // keys move at 0.5 * exp(sensitivity). Left and down are positive, right and up negative.
    const std::vector<case_t> cases{
        {"joystick pan", glm::vec3(0.01f, 0, 0), true, false, {}, unset, {1, 0, 0}},
        {"joystick tilt with sensitivity 1",
         glm::vec3(0, 0.01f, 0),
         true,
         false,
         {},
         {glm::vec3(1.0f), glm::vec3(0.0f)},
         {0, std::exp(1.0f), 0}},
        {"joystick zoom 1", glm::vec3(0, 0, 1), true, true, {}, unset, {0, 0, zoom_one}},
        {"joystick zoom -0.5",
         glm::vec3(0, 0, -0.5f),
         true,
         false,
         {},
         unset,
         {0, 0, -float(zoom_one * std::pow(0.5, 2.2))}},
        {"joystick zoom at the gate", glm::vec3(0, 0, 0.001f), true, false, {}, unset, {0, 0, 0}},
        {"joystick off: nothing, keys unread",
         glm::vec3(0.5f, 0.5f, 0.5f),
         false,
         false,
         keys({&keys_t::left}),
         unset,
         {0, 0, 0}},
        {"no joystick, joystick off: keys",
         std::nullopt,
         false,
         false,
         keys({&keys_t::left}),
         unset,
         {0.5f, 0, 0}},
        {"PTZ left", std::nullopt, true, true, keys({&keys_t::left}), unset, {0.5f, 0, 0}},
        {"PTZ left and right: right wins",
         std::nullopt,
         true,
         true,
         keys({&keys_t::left, &keys_t::right}),
         k2,
         {-1.5f, 0, 0}},
        {"PTZ up", std::nullopt, true, true, keys({&keys_t::up}), k2, {0, -1.0f, 0}},
        {"PTZ up and down: down wins",
         std::nullopt,
         true,
         true,
         keys({&keys_t::up, &keys_t::down}),
         k2,
         {0, 1.0f, 0}},
        {"PTZ zoom in and out: out wins",
         std::nullopt,
         true,
         true,
         keys({&keys_t::zoom_in, &keys_t::zoom_out}),
         unset,
         {0, 0, -0.5f}},
        {"PTZ shift changes nothing",
         std::nullopt,
         true,
         true,
         keys({&keys_t::left, &keys_t::shift}),
         unset,
         {0.5f, 0, 0}},
        {"virtual left", std::nullopt, true, false, keys({&keys_t::left}), unset, {0.5f, 0, 0}},
        {"virtual left with shift",
         std::nullopt,
         true,
         false,
         keys({&keys_t::left, &keys_t::shift}),
         unset,
         {1.0f, 0, 0}},
        {"virtual right", std::nullopt, true, false, keys({&keys_t::right}), unset, {-0.5f, 0, 0}},
        {"virtual left and right",
         std::nullopt,
         true,
         false,
         keys({&keys_t::left, &keys_t::right}),
         unset,
         {0, 0, 0}},
        {"virtual down and zoom in",
         std::nullopt,
         true,
         false,
         keys({&keys_t::down, &keys_t::zoom_in}),
         k2,
         {0, 0.5f * std::exp(1.0f), 0.5f}},
        {"virtual up and zoom out",
         std::nullopt,
         true,
         false,
         keys({&keys_t::up, &keys_t::zoom_out}),
         unset,
         {0, -0.5f, -0.5f}},
        {"nothing held", std::nullopt, true, false, {}, unset, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const glm::vec3 v =
            PTZMovement::velocity(c.joystick, c.enable_joystick, c.is_ptz, c.keys, c.sensitivities);
        // The expected values are rounded to float along another path than the result, so they are
        // compared within a tolerance.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(v[i], c.expected[i], 1e-5f) << c.what << ", component " << i;
    }
    // Checks the constant the zoom cases rely on against a plain number: 0.05 * 17.32 = 0.866.
    EXPECT_NEAR(zoom_one, 0.866f, 1e-3f);
}

TEST(PTZVelocity, ShapingFunctions) {
    // A plain pow(-2, 2) would give 4; here the sign of the base survives even powers, so
    // direction is kept.
    EXPECT_DOUBLE_EQ(PTZMovement::signedPow(-2, 2), -4);
    EXPECT_DOUBLE_EQ(PTZMovement::signedPow(3, 2), 9);
    EXPECT_DOUBLE_EQ(PTZMovement::mapSens(-1, 0.005, 1.5), 0.005);
    EXPECT_DOUBLE_EQ(PTZMovement::mapSens(1, 0.005, 1.5), 1.5);
    // The range -1 to 1 maps onto the limits geometrically: the middle is sqrt(0.005 * 1.5), about
    // 0.087, not the arithmetic mean of 0.7525.
    EXPECT_NEAR(PTZMovement::mapSens(0, 0.005, 1.5), std::sqrt(0.0075), 1e-12);
}

TEST(PTZVelocity, GyroscopePitchAndYawInRadians) {
    // Degrees go in and radians come out. The first angle becomes pan, 10 degrees being 0.1745;
    // the second becomes tilt with its sign turned, so 20 degrees gives -0.3491.
    const glm::vec2 pan_tilt = PTZMovement::gyroscopePanTilt(10, 20);
    EXPECT_NEAR(pan_tilt.x, 0.1745f, 1e-4f);
    EXPECT_NEAR(pan_tilt.y, -0.3491f, 1e-4f);
}

TEST(PTZVelocity, SensitivityKeysByViewKindAndInput) {
    // The first flag picks the "ptz" or "livestream" names, the second joystick or keyboard. The
    // order is pan, tilt, zoom, matching the components of the sensitivity vectors.
    EXPECT_EQ(PTZMovement::sensitivityKeys(true, true)[0], "ptz_joystick_pan_sensitivity");
    EXPECT_EQ(PTZMovement::sensitivityKeys(true, false)[1], "ptz_keyboard_tilt_sensitivity");
    EXPECT_EQ(PTZMovement::sensitivityKeys(false, true)[2], "livestream_joystick_zoom_sensitivity");
    EXPECT_EQ(PTZMovement::sensitivityKeys(false, false)[0], "livestream_keyboard_pan_sensitivity");
}

} // namespace
