// The SDL service and a view's controller end to end, with SDL's virtual devices: arrivals and
// removals, indexes of equal devices, inputs read into snapshots and mapped by the device's name.

#include "Joystick/JoystickController.hpp"
#include "Joystick/JoystickService.hpp"
#include "src/Joystick/attached_names.hpp"

#include "support/virtual_joystick.hpp"

#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using joystick_test::names;
using korvane::test::virtual_joystick_t;

// Virtual devices and controllers are locals of the test bodies, so they are destroyed before the
// service. The expected indexes and the use of front() count on no other joystick being attached.
class JoystickServiceDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service.available())
            FAIL() << "SDL's joystick subsystem did not start: " << SDL_GetError();
        // The pump comes before the check so that joysticks already attached have been read. A
        // fatal failure in SetUp keeps the test body from running.
        service.pump();
        ASSERT_TRUE(service.snapshot()->empty()) << "a joystick is attached to this machine";
    }
    JoystickService service;
};

TEST_F(JoystickServiceDevices, EqualDevicesAreNumberedAndAReplugTakesTheFreedIndex) {
    auto first = std::make_unique<virtual_joystick_t>("Test Pad", 2, 4, 1);
    virtual_joystick_t second("Test Pad", 2, 4, 1);
    service.pump();
    EXPECT_EQ(names(service), (std::vector<std::string>{"Test Pad #1", "Test Pad #2"}));

    first->unplug();
    service.pump();
    EXPECT_EQ(names(service), (std::vector<std::string>{"Test Pad #2"}));

    // The new pad gets the freed number 1 but goes to the end of the list: the order is that of
    // arrival and does not follow the numbers.
    first = std::make_unique<virtual_joystick_t>("Test Pad", 2, 4, 1);
    service.pump();
    EXPECT_EQ(names(service), (std::vector<std::string>{"Test Pad #2", "Test Pad #1"}));
    const auto& state = service.snapshot()->front();
    EXPECT_EQ(state.vendorId, 0xf0f0);
    EXPECT_EQ(state.productId, 0x0f0f);
    EXPECT_EQ(state.axes.size(), 2u);
    EXPECT_EQ(state.buttons.size(), 4u);
    EXPECT_TRUE(state.hat.has_value());
}

// An input takes three steps to show: set it on the device, pump the service, then poll the
// controller. Polling uses nothing up, so a second poll of the same state gives the same movement.
TEST_F(JoystickServiceDevices, InputsReachTheSnapshotAndTheFirstDeviceIsMapped) {
    JoystickController controller(service);
    EXPECT_FALSE(controller.poll()) << "no device";

    virtual_joystick_t pad("Test Pad", 4, 8, 1);
    service.pump();
    EXPECT_FALSE(controller.poll()) << "a device at rest";

    pad.axis(0, 16384);
    service.pump();
    auto moved = controller.poll();
    ASSERT_TRUE(moved);
    // 16384 of 32767 is just over 0.5: a raw pan of 5 x that, reversed and over 100.
    EXPECT_NEAR(moved->x, -0.025f, 1e-4f);
    EXPECT_EQ(moved->y, 0);

    pad.axis(0, 0);
    pad.hat(0, SDL_HAT_UP);
    // The device counts buttons from 0 and the mapping from 1, so 6 is button 7. The hat's 0.4,
    // reversed and over 100, is the tilt of -0.004 expected below.
    pad.button(6, true);
    service.pump();
    moved = controller.poll();
    ASSERT_TRUE(moved);
    EXPECT_FLOAT_EQ(moved->y, -0.004f);
    EXPECT_LT(moved->z, 0) << "button 7 zooms out";
    EXPECT_EQ(service.snapshot()->front().hat, (JoystickState::hat_t{true, false, false, false}));

    // A second device is not mapped while the first is there.
    virtual_joystick_t other("Other Stick Axis", 3, 0, 0);
    // Mapped, this full deflection would give a pan of -0.01, so an unchanged poll shows that it
    // is ignored.
    other.axis(0, 32767);
    service.pump();
    EXPECT_EQ(controller.poll(), moved);
    pad.unplug();
    service.pump();
    moved = controller.poll();
    ASSERT_TRUE(moved);
    // This is 1.0 reversed and over 100; the gamepad mapping's factor of 5 would have made it
    // -0.05.
    EXPECT_FLOAT_EQ(moved->x, -0.01f) << "the axis mapping of the device left";
}

TEST_F(JoystickServiceDevices, OnlyAGameControllerIsLoggedAsAControllerAndItMovesNothing) {
    struct case_t {
        SDL_JoystickType type;
        bool controller;
    };
    for (const case_t c :
         {case_t{SDL_JOYSTICK_TYPE_GAMECONTROLLER, true}, case_t{SDL_JOYSTICK_TYPE_UNKNOWN, false}}) {
        JoystickController controller(service);
        // The capture starts before the device exists and ends after the pump, so the log of its
        // arrival falls inside.
        testing::internal::CaptureStderr();
        virtual_joystick_t pad("Test Pad", 6, 15, 1, c.type);
        service.pump();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("controller connected") != std::string::npos, c.controller)
            << c.type << ": " << log;
        EXPECT_NE(log.find("Added joystick Test Pad #1"), std::string::npos) << c.type << ": " << log;
        EXPECT_EQ(SDL_IsGameController(0), c.controller) << "the device is what the case says";
        EXPECT_EQ(names(service), std::vector<std::string>{"Test Pad #1"});
        EXPECT_FALSE(controller.poll()) << c.type << ": a device at rest";
        // The device must be gone before the next case, which expects the name #1 and SDL's device
        // index 0 again.
        pad.unplug();
        service.pump();
        EXPECT_TRUE(service.snapshot()->empty());
    }
}

// The snapshots are compared by identity, not by content: a pump that finds nothing new keeps the
// old one, and a pressed button brings a new one.
TEST_F(JoystickServiceDevices, AnUnchangedStateKeepsItsSnapshot) {
    virtual_joystick_t pad("Test Pad", 2, 2, 0);
    service.pump();
    const auto before = service.snapshot();
    service.pump();
    EXPECT_EQ(service.snapshot(), before);
    pad.button(0, true);
    service.pump();
    EXPECT_NE(service.snapshot(), before);
    EXPECT_TRUE(service.snapshot()->front().buttons[0]);
}

} // namespace
