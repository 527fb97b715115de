// The render thread's PTZ velocity (the joystick's snapshot, the key flags and the sensitivities)
// while the main thread plugs and unplugs joysticks, moves their inputs, presses keys and changes
// the settings.

#include "support/qt_vulkan_test.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"

#include "Joystick/JoystickService.hpp"
#include "platform/foundation/settings_store.hpp"
#include "support/virtual_joystick.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace view_host_test;

class PTZInputRace : public qt_vulkan_test::graphics_test {};

TEST_F(PTZInputRace, PollAndVelocityAgainstHotPlugKeysAndSettings) {
    GLPlayerView::config_t config;
    GLPlayerViewItem view(config);
    view.suspend();
    view.prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, false, std::nullopt);
    auto& service = JoystickService::shared();
    // Checked before the thread starts: a fatal assertion returns from the test, and leaving with
    // a joinable thread would terminate the process.
    ASSERT_TRUE(service.available());
    const auto settings = platform::settings_store_t::shared();

    std::atomic<bool> stop{false};
    std::atomic<long> polls{0};
    // Only ever changed to false, so one bad sample is remembered until the check after the join.
    std::atomic<bool> finite{true};
    // Captures the locals by reference, so it must be joined before any of them goes out of scope.
    std::thread render([&] {
        while (!stop) {
            const glm::vec3 v = view.getPTZMovement();
            const auto moved = view.joystickController().poll();
            // A poll may yield nothing, so `moved` is tested before it is read.
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
                (moved && !std::isfinite(moved->x)))
                finite = false;
            ++polls;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    for (int i = 0; i < 60; ++i) {
        // A new device each round. The indexes used below stay within its 4 axes, 8 buttons and
        // single hat.
        korvane::test::virtual_joystick_t stick("Race Pad", 4, 8, 1);
        service.pump();
        // The largest value is 59 * 500 = 29500, which still fits a signed 16-bit axis.
        stick.axis(i % 4, Sint16(i * 500));
        stick.button(i % 8, true);
        // Sets one bit at a time, 1, 2, 4 or 8, which are SDL's four straight hat directions.
        stick.hat(0, Uint8(1 << (i % 4)));
        service.pump();

        const Qt::Key key = i % 2 == 0 ? Qt::Key_Left : Qt::Key_Plus;
        QKeyEvent press(QEvent::KeyPress, key, i % 3 == 0 ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        // Runs through 0 to 2 in steps of 0.5, while the zoom setting below takes -1, 0 and 1, so
        // zero and a reversed sign are both covered.
        settings->set_value("livestream_keyboard_pan_sensitivity", float(i % 5) * 0.5f);
        settings->set_value("livestream_joystick_zoom_sensitivity", float(i % 3) - 1.0f);
        QCoreApplication::processEvents();
        // Releases the same key without Shift, even in the rounds where it was pressed with it.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &release);

        stick.unplug();
        service.pump();
    }
    stop = true;
    // The join comes before the settings are removed and the view destroyed, as the thread uses
    // the view until it ends.
    render.join();
    settings->remove("livestream_keyboard_pan_sensitivity");
    settings->remove("livestream_joystick_zoom_sensitivity");
    EXPECT_TRUE(finite);
    // Shows that the other thread really ran, as `finite` would also hold if it had never polled.
    EXPECT_GT(polls, 0);
    // After the last unplug and pump, no joystick may linger in the published snapshot.
    EXPECT_TRUE(service.snapshot()->empty());
    view.destroy();
}

} // namespace
