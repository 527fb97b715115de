/*
 * Shares one X server, xcb connection, mapped window, Vulkan instance, surface and device among
 * the tests of a suite. SetUpTestSuite builds them in order of dependence, each step using handles
 * from earlier ones, and TearDownTestSuite takes them down in reverse. After each test the
 * validation log is drained, so a message fails the test that caused it and not a later one.
 */
#pragma once

// A window on an X server of the suite's own with a Vulkan surface, an instance with validation
// and a device on the software driver that can present to it.

#include <csignal>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

// After the xcb types it uses.
#include <vulkan/vulkan_xcb.h>

#include "my_vulkan/device.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/xvfb.hpp"

namespace vulkan_test {

class window_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _xvfb = std::make_unique<xvfb_t>();
        _connection = xcb_connect(_xvfb->display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(_connection));
        // The screen data belongs to the connection and is valid only while that stays open.
        const auto screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
        _window = xcb_generate_id(_connection);
        xcb_create_window(_connection, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, 160, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(_connection, _window);
        // xcb queues requests on the client's side; the flush sends them out.
        xcb_flush(_connection);
        _instance = std::make_unique<vulkan_test::validated_instance_t>(
            std::vector<const char*>{VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XCB_SURFACE_EXTENSION_NAME});
        VkXcbSurfaceCreateInfoKHR create{};
        create.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
        create.connection = _connection;
        create.window = _window;
        ASSERT_EQ(vkCreateXcbSurfaceKHR(_instance->instance->get(), &create, nullptr, &_surface), VK_SUCCESS);
        // The surface comes before the device because support for presenting is a matter of each
        // physical device and queue family.
        const auto physical = _instance->software_physical_device(_surface);
        _device = std::make_unique<my_vulkan::device_t>(
            physical, my_vulkan::find_queue_families(physical, _surface), std::vector<const char*>{},
            std::vector<const char*>{});
    }
    static void TearDownTestSuite() {
        _device.reset();
        if (_surface)
            vkDestroySurfaceKHR(_instance->instance->get(), _surface, nullptr);
        // Read after the device and surface are gone, to catch complaints about their destruction,
        // and before the reset below, since the log is part of the instance.
        for (const auto& message : _instance->log.take())
            ADD_FAILURE() << "validation at teardown: " << message;
        _instance.reset();
        if (_connection)
            xcb_disconnect(_connection);
        _xvfb.reset();
    }
    void TearDown() override {
        // Work still running could log its messages after the log was taken.
        _device->wait_idle();
        for (const auto& message : _instance->log.take())
            ADD_FAILURE() << "validation: " << message;
    }

    static void resize_window(uint32_t width, uint32_t height) {
        // The values must follow the order of the mask's bits: width, then height.
        const uint32_t values[] = {width, height};
        xcb_configure_window(_connection, _window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        sync_with_server();
    }
    // A round trip: the server has handled every request sent before it.
    static void sync_with_server() {
        // The caller owns the reply and frees it.
        free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    }

    static inline std::unique_ptr<xvfb_t> _xvfb;
    static inline xcb_connection_t* _connection = nullptr;
    static inline xcb_window_t _window = 0;
    static inline std::unique_ptr<vulkan_test::validated_instance_t> _instance;
    static inline VkSurfaceKHR _surface = VK_NULL_HANDLE;
    static inline std::unique_ptr<my_vulkan::device_t> _device;
};

} // namespace vulkan_test
