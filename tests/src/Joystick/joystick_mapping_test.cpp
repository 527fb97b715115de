// Decoding of raw inputs and every mapping table, on device states made by hand.

#include "Joystick/JoystickMapping.hpp"
#include "Joystick/JoystickState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using hat_t = JoystickState::hat_t;
using family_t = JoystickMapping::family_t;

constexpr float gain = JoystickMapping::default_zoom_step_gain;

// A hat left out means a device without one, whereas hat_t{} is a hat with all its directions
// released. The number of axes matters as well as their values, since the mappings choose rules by
// it.
JoystickState device(std::string name, std::vector<float> axes, std::vector<bool> buttons = {},
                     std::optional<hat_t> hat = std::nullopt) {
    JoystickState d;
    d.product = std::move(name);
    d.axes = std::move(axes);
    d.buttons = std::move(buttons);
    d.hat = hat;
    return d;
}

// Button numbers count from 1 and the vector from 0, so held(8, {7}) sets buttons[6]. Numbers must
// lie in 1..count: operator[] checks no bounds, and 0 would wrap round to a huge index.
std::vector<bool> held(std::size_t count, std::initializer_list<std::size_t> numbers) {
    std::vector<bool> buttons(count, false);
    for (const std::size_t n : numbers)
        buttons[n - 1] = true;
    return buttons;
}

// The range maps linearly, so 127.5 in 0..255 gives 0. Equal limits leave no span to divide by and
// give 0 whatever the value. The last case spans 4294967295, more than a signed 32-bit integer
// holds.
TEST(JoystickDecoding, AxesSpanMinusOneToOneAndADegenerateAxisReadsZero) {
    struct case_t {
        double value, minimum, maximum;
        float expected;
    };
    const std::vector<case_t> cases{
        {-32768, -32768, 32767, -1.0f},
        {32767, -32768, 32767, 1.0f},
        {0, 0, 255, -1.0f},
        {255, 0, 255, 1.0f},
        {127.5, 0, 255, 0.0f},
        {5, 5, 5, 0.0f},
        {7, 5, 5, 0.0f},
        {-2147483648.0, -2147483648.0, 2147483647.0, -1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(JoystickState::axisMagnitude(c.value, c.minimum, c.maximum), c.expected)
            << c.value << " in " << c.minimum << ".." << c.maximum;
}

// The maximum tells how positions are counted, clockwise from up: 7 is eight directions from 0, 8
// is eight from 1, 3 is four from 0 and 4 is four from 1. So down and left is 5 of 7 but 6 of 8. A
// value outside its range, such as 9 of 8, releases all.
TEST(JoystickDecoding, HatPositionsPressTheirDirectionsAndOthersReleaseAll) {
    // A hat_t lists up, down, left, right, which is not the clockwise order of the positions and
    // bits.
    const hat_t none{}, up{true, false, false, false}, right{false, false, false, true},
        down_left{false, true, true, false};
    struct case_t {
        int value, maximum;
        hat_t expected;
    };
    const std::vector<case_t> cases{
        {0, 7, up},
        {8, 7, none},
        {3, 7, {false, true, false, true}},
        {5, 7, down_left},
        {2, 4, right},
        {1, 8, up},
        {6, 8, down_left},
        {9, 8, none},
        {-1, 8, none},
        {100, 4, none},
        {0, 3, up},
        {5, 4, none},
        {-5, 7, none},
        {2147483647, 7, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoystickState::hatFromPosition(c.value, c.maximum), c.expected)
            << c.value << " of " << c.maximum;
}

// The bits combine by adding: 12 is 4 + 8, down and left together. Bit 2 is right and fills the
// last field of hat_t, not the second.
TEST(JoystickDecoding, HatBitsAreUpRightDownLeft) {
    EXPECT_EQ(JoystickState::hatFromBits(0), hat_t{});
    EXPECT_EQ(JoystickState::hatFromBits(1), (hat_t{true, false, false, false}));
    EXPECT_EQ(JoystickState::hatFromBits(2), (hat_t{false, false, false, true}));
    EXPECT_EQ(JoystickState::hatFromBits(4), (hat_t{false, true, false, false}));
    EXPECT_EQ(JoystickState::hatFromBits(8), (hat_t{false, false, true, false}));
    EXPECT_EQ(JoystickState::hatFromBits(12), (hat_t{false, true, true, false}));
}

// A name can hold several family words: the first case has both Techsolo and Axis and must not
// fall to the axis family. A name with no known word, even an empty one with just its index, takes
// the default gamepad.
TEST(JoystickMapping, TheFirstFamilyWordInTheLowerCaseNameChoosesTheMapping) {
    const std::vector<std::pair<std::string, family_t>> cases{
        {"Techsolo TG-20 Axis #1", family_t::techsolo_tg20},
        {"Nimbus+ #1", family_t::nimbus},
        {"Logitech Extreme 3D pro #2", family_t::extreme_3d},
        {"LOGITECH EXTREME 3D #1", family_t::extreme_3d},
        {"Six Axis Controller #1", family_t::axis},
        {"CH PRODUCTS IP DESKTOP CONTROLLER #1", family_t::ch_desktop},
        {"Generic USB Gamepad #1", family_t::gamepad_default},
        {" #1", family_t::gamepad_default},
    };
    for (const auto& [name, family] : cases)
        EXPECT_EQ(JoystickMapping::family(name), family) << name;
}

// Pan and tilt are reversed and divided by 100, so 2.5 becomes -0.025, while zoom passes through
// as it is. Sensitivity 1 halves pan and tilt and -1 doubles them: a pan of 1 gives -0.005 or
// -0.02. With all three inputs under the noise threshold the result is empty and not a zero
// vector. The last case passes with 0.06 because its threshold is 0.05.
TEST(JoystickMapping, ShapingReversesAndScalesPanAndTiltAndDropsNoise) {
    struct case_t {
        JoystickMapping::raw_t raw;
        std::optional<glm::vec3> expected;
    };
    const std::vector<case_t> cases{
        {{2.5f, 0, 0, 0, 0.1f}, glm::vec3(-0.025f, 0, 0)},
        {{0.05f, 0.05f, 0.05f, 0, 0.1f}, std::nullopt},
        {{0, 0, 0, 0, 0.1f}, std::nullopt},
        {{0, -1, 0.5f, 0, 0.1f}, glm::vec3(0, 0.01f, 0.5f)},
        {{1, 1, 0, 1, 0.1f}, glm::vec3(-0.005f, -0.005f, 0)},
        {{1, 0, 0, -1, 0.1f}, glm::vec3(-0.02f, 0, 0)},
        {{0.06f, 0, 0, 0, 0.05f}, glm::vec3(-0.0006f, 0, 0)},
    };
    for (const auto& c : cases) {
        const auto shaped = JoystickMapping::shape(c.raw);
        ASSERT_EQ(shaped.has_value(), c.expected.has_value()) << c.raw.pan;
        if (shaped)
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR((*shaped)[i], (*c.expected)[i], 1e-7f) << c.raw.pan << " component " << i;
    }
}

// Axes 0 and 1 are scaled by 5, axis 1 also reversed, so -0.5 there is a tilt of 2.5; axis 3 zooms
// unscaled. The hat (0.4) and the buttons (0.8) replace an axis value instead of adding to it, as
// the cases with 0.9 show. Of buttons held together one wins: 3 over 1, 2 over 4, 8 over 5, and 7
// over both 6 and 8.
TEST(JoystickMapping, DefaultGamepadTable) {
    const hat_t left{false, false, true, false}, up_right{true, false, false, true},
        down{false, true, false, false};
    struct case_t {
        const char* what;
        JoystickState device;
        float pan, tilt, zoom;
    };
    const std::vector<case_t> cases{
        {"at rest", device("Pad", {0, 0, 0, 0}, held(8, {}), hat_t{}), 0, 0, 0},
        {"axis 0 under the gate", device("Pad", {0.05f, 0}), 0, 0, 0},
        {"axis 0 at 0.5", device("Pad", {0.5f, 0}), 2.5f, 0, 0},
        {"axis 1 at -0.5", device("Pad", {0, -0.5f}), 0, 2.5f, 0},
        {"axis 3 zooms", device("Pad", {0, 0, 0, -0.7f}), 0, 0, -0.7f},
        {"three axes: no zoom axis", device("Pad", {0, 0, 0.9f}), 0, 0, 0},
        {"hat left", device("Pad", {0.9f, 0}, {}, left), -0.4f, 0, 0},
        {"hat up and right", device("Pad", {}, {}, up_right), 0.4f, 0.4f, 0},
        {"hat down over axis 1", device("Pad", {0, 0.9f}, {}, down), 0, -0.4f, 0},
        {"buttons 1 and 3", device("Pad", {0.9f, 0}, held(4, {1, 3})), 0.8f, 0, 0},
        {"button 1", device("Pad", {}, held(4, {1})), -0.8f, 0, 0},
        {"buttons 2 and 4", device("Pad", {}, held(4, {2, 4})), 0, -0.8f, 0},
        {"button 4", device("Pad", {}, held(4, {4})), 0, 0.8f, 0},
        {"button 6 zooms in", device("Pad", {0, 0, 0, 0.5f}, held(8, {6})), 0, 0, std::log(1.01f) * gain},
        {"button 8 with eight buttons", device("Pad", {}, held(8, {5, 8})), 0, 0, std::log(1.02f) * gain},
        {"button 5 zooms out", device("Pad", {}, held(8, {5})), 0, 0, std::log(0.99f) * gain},
        {"button 5 with seven buttons", device("Pad", {}, held(7, {5})), 0, 0, std::log(0.99f) * gain},
        {"button 7 wins", device("Pad", {}, held(8, {6, 7, 8})), 0, 0, std::log(0.98f) * gain},
    };
    for (const auto& c : cases) {
        const auto raw = JoystickMapping::mapGamepadDefault(c.device, gain);
        EXPECT_FLOAT_EQ(raw.pan, c.pan) << c.what;
        EXPECT_FLOAT_EQ(raw.tilt, c.tilt) << c.what;
        EXPECT_FLOAT_EQ(raw.zoom, c.zoom) << c.what;
        EXPECT_EQ(raw.sensitivity, 0) << c.what;
        EXPECT_FLOAT_EQ(raw.noise_threshold, 0.1f) << c.what;
    }
    // End to end through the name: 0.5 on axis 0 is a shaped pan of -0.025.
    const auto moved = JoystickMapping::map(device("Generic Pad", {0.5f, 0}), gain);
    ASSERT_TRUE(moved);
    EXPECT_FLOAT_EQ(moved->x, -0.025f);
    // An axis value of 0.05 has to be dropped before the scaling: times 5 it would be 0.25, above
    // the noise threshold of 0.1, and a stick slightly off centre would move the view.
    EXPECT_FALSE(JoystickMapping::map(device("Generic Pad", {0.05f, 0.05f}), gain));
}

// The table test computes its zooms with the same logarithm, so the signs are checked here by
// themselves: log(0.98) is about -0.020 and log(1.01) about 0.010.
TEST(JoystickMapping, ZoomStepsAreSignedRates) {
    // Out below 1, in above: every zoom button zooming in was the old fault.
    EXPECT_LT(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {7})), gain).zoom, 0);
    EXPECT_LT(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {5})), gain).zoom, 0);
    EXPECT_GT(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {6})), gain).zoom, 0);
    EXPECT_GT(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {8})), gain).zoom, 0);
    // The gain scales them.
    EXPECT_FLOAT_EQ(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {6})), 10).zoom,
                    std::log(1.01f) * 10);
    EXPECT_EQ(JoystickMapping::mapGamepadDefault(device("Pad", {}, held(8, {6})), 0).zoom, 0);
}

// The number of axes chooses the rules. Axis 2 pans when there are exactly three, axis 6 gives the
// sensitivity with its sign turned (0.5 becomes -0.5) when there are seven, and axis 9 zooms when
// there are eleven. Tilt is axis 1, not reversed here. Of zoom buttons held together, 4 beats 6, 6
// beats 3 and 3 beats 5.
TEST(JoystickMapping, Extreme3DTable) {
    const auto z = [](float f) { return std::log(f) * gain; };
    std::vector<float> eleven(11, 0.0f);
    // Axis 9 carries the whole switch as one number, with a zoom step at each of several values,
    // so 0.75 zooms and 0.8 does not. Each call changes its own copy of the eleven axes.
    const auto with_switch = [&](float a9, float a6 = 0) {
        auto axes = eleven;
        axes[9] = a9;
        axes[6] = a6;
        return axes;
    };
    struct case_t {
        const char* what;
        JoystickState device;
        float pan, tilt, zoom, sensitivity;
    };
    const std::vector<case_t> cases{
        {"three axes pan with the third", device("Logitech Extreme 3D", {0.1f, 0.3f, 0.6f}), 0.6f, 0.3f, 0,
         0},
        {"four axes tilt only", device("Logitech Extreme 3D", {0.1f, 0.3f, 0.6f, 0.9f}), 0, 0.3f, 0, 0},
        {"one axis", device("Logitech Extreme 3D", {0.7f}), 0, 0, 0, 0},
        {"seven axes scale", device("Logitech Extreme 3D", {0, 0.3f, 0, 0, 0, 0, 0.5f}), 0, 0.3f, 0, -0.5f},
        {"button 6", device("Logitech Extreme 3D", {0, 0, 0}, held(6, {6, 3})), 0, 0, z(1.01f), 0},
        {"button 5", device("Logitech Extreme 3D", {0, 0, 0}, held(6, {5})), 0, 0, z(1.005f), 0},
        {"button 3 over 5", device("Logitech Extreme 3D", {0, 0, 0}, held(6, {3, 5})), 0, 0, z(0.995f), 0},
        {"button 4 last", device("Logitech Extreme 3D", {0, 0, 0}, held(6, {4, 6})), 0, 0, z(0.99f), 0},
        {"switch up", device("Logitech Extreme 3D", with_switch(0.75f)), 0, 0, z(1.005f), 0},
        {"switch down", device("Logitech Extreme 3D", with_switch(-0.45f)), 0, 0, z(0.995f), 0},
        {"switch at -1", device("Logitech Extreme 3D", with_switch(-1.0f)), 0, 0, z(1.01f), 0},
        {"switch at 0.145", device("Logitech Extreme 3D", with_switch(0.145f)), 0, 0, z(0.99f), 0},
        {"switch at 0.8 exactly", device("Logitech Extreme 3D", with_switch(0.8f)), 0, 0, 0, 0},
        {"switch needs eleven axes", device("Logitech Extreme 3D", std::vector<float>(10, -1.0f)), 0, -1, 0,
         1},
    };
    for (const auto& c : cases) {
        const auto raw = JoystickMapping::raw(JoystickMapping::family(c.device.name()), c.device, gain);
        EXPECT_FLOAT_EQ(raw.pan, c.pan) << c.what;
        EXPECT_FLOAT_EQ(raw.tilt, c.tilt) << c.what;
        EXPECT_FLOAT_EQ(raw.zoom, c.zoom) << c.what;
        EXPECT_FLOAT_EQ(raw.sensitivity, c.sensitivity) << c.what;
    }
    // The Techsolo shares the table.
    const auto tg20 = device("Techsolo TG20", {0.1f, 0.3f, 0.6f});
    // The default gamepad table makes no use of the third of three axes, so a pan of 0.6 shows
    // that the name led to the shared table.
    EXPECT_FLOAT_EQ(JoystickMapping::raw(JoystickMapping::family(tg20.name()), tg20, gain).pan, 0.6f);
}

// Values pass without the gamepad's factor of 5, only tilt is reversed, and the noise threshold is
// half the gamepad's. An axis the device lacks counts as 0.
TEST(JoystickMapping, AxisJoystickTable) {
    const auto raw = JoystickMapping::mapAxisJoystick(device("SpaceMouse Axis", {0.2f, 0.4f, -0.3f}));
    EXPECT_FLOAT_EQ(raw.pan, 0.2f);
    EXPECT_FLOAT_EQ(raw.tilt, -0.4f);
    EXPECT_FLOAT_EQ(raw.zoom, -0.3f);
    EXPECT_FLOAT_EQ(raw.noise_threshold, 0.05f);
    const auto missing = JoystickMapping::mapAxisJoystick(device("Axis", {0.2f}));
    EXPECT_EQ(missing.tilt, 0);
    EXPECT_EQ(missing.zoom, 0);
}

// Axis 2 picks a fixed step by band instead of zooming in proportion: 2 % beyond 0.5 either way, 1
// % between 0.05 and 0.5, negative values out and positive in. The limits belong to no band, so
// exactly 0.5 gives 0 although 0.49 and 0.51 both zoom.
TEST(JoystickMapping, CHDesktopZoomTable) {
    const auto z = [](float f) { return std::log(f) * gain; };
    const std::vector<std::pair<float, float>> cases{
        {-1.0f, z(0.98f)}, {-0.51f, z(0.98f)}, {-0.5f, 0},       {-0.49f, z(0.99f)}, {-0.06f, z(0.99f)},
        {-0.05f, 0},       {0.0f, 0},          {0.05f, 0},       {0.06f, z(1.01f)},  {0.49f, z(1.01f)},
        {0.5f, 0},         {0.51f, z(1.02f)},  {1.0f, z(1.02f)},
    };
    for (const auto& [a, zoom] : cases) {
        const auto raw =
            JoystickMapping::mapCHDesktopJoystick(device("CH Products IP Desktop", {0.3f, 0.2f, a}), gain);
        EXPECT_FLOAT_EQ(raw.zoom, zoom) << a;
        EXPECT_FLOAT_EQ(raw.pan, 0.3f);
        EXPECT_FLOAT_EQ(raw.tilt, -0.2f);
    }
    EXPECT_EQ(JoystickMapping::mapCHDesktopJoystick(device("CH Products IP Desktop", {0.3f}), gain).zoom, 0);
}

} // namespace
