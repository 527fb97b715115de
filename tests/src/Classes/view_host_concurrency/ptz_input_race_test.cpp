// The render thread's PTZ velocity (the joystick's snapshot, the key flags and the sensitivities)
// while the main thread plugs and unplugs joysticks, moves their inputs, presses keys and changes
// the settings.

#include "support/qt_vulkan_main.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"

#include "Joystick/JoystickService.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <SDL.h>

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
    ASSERT_TRUE(service.available());
    const auto settings = platform::settings_store_t::shared();

    std::atomic<bool> stop{false};
    std::atomic<long> polls{0};
    std::atomic<bool> finite{true};
    std::thread render([&] {
        while (!stop) {
            const glm::vec3 v = view.getPTZMovement();
            const auto moved = view.joystickController().poll();
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
                (moved && !std::isfinite(moved->x)))
                finite = false;
            ++polls;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    for (int i = 0; i < 60; ++i) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 4;
        desc.nbuttons = 8;
        desc.nhats = 1;
        desc.vendor_id = 0xf0f0;
        desc.product_id = 0x0f0f;
        desc.name = "Race Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* stick = SDL_JoystickOpen(index);
        ASSERT_NE(stick, nullptr);
        service.pump();
        SDL_JoystickSetVirtualAxis(stick, i % 4, Sint16(i * 500));
        SDL_JoystickSetVirtualButton(stick, i % 8, 1);
        SDL_JoystickSetVirtualHat(stick, 0, Uint8(1 << (i % 4)));
        service.pump();

        const Qt::Key key = i % 2 == 0 ? Qt::Key_Left : Qt::Key_Plus;
        QKeyEvent press(QEvent::KeyPress, key, i % 3 == 0 ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        settings->set_value("livestream_keyboard_pan_sensitivity", float(i % 5) * 0.5f);
        settings->set_value("livestream_joystick_zoom_sensitivity", float(i % 3) - 1.0f);
        QCoreApplication::processEvents();
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &release);

        const SDL_JoystickID id = SDL_JoystickInstanceID(stick);
        SDL_JoystickClose(stick);
        for (int d = 0; d < SDL_NumJoysticks(); ++d)
            if (SDL_JoystickGetDeviceInstanceID(d) == id)
                SDL_JoystickDetachVirtual(d);
        service.pump();
    }
    stop = true;
    render.join();
    settings->remove("livestream_keyboard_pan_sensitivity");
    settings->remove("livestream_joystick_zoom_sensitivity");
    EXPECT_TRUE(finite);
    EXPECT_GT(polls, 0);
    EXPECT_TRUE(service.snapshot()->empty());
    view.destroy();
}

} // namespace
