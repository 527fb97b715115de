#pragma once

// The main of a test binary whose Qt Quick windows render with Vulkan: an X server of its own,
// the application on it, and the process's graphics on the software driver with validation and
// synchronisation validation. Included by exactly one source of the binary; its tests include
// qt_vulkan_test.hpp. A binary that needs a second X screen defines KORVANE_XVFB_SECOND_SCREEN
// (its size and depth) ahead of the include. A binary that must set something up before the graphics API and
// the application object defines KORVANE_BEFORE_APPLICATION() ahead of the include.

#include "Classes/VulkanGraphics.hpp"
#include "support/qt_vulkan_test.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_window.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // Large enough for the tests' 1280 × 720 and 800 × 800 windows.
#ifndef KORVANE_XVFB_SECOND_SCREEN
#define KORVANE_XVFB_SECOND_SCREEN ""
#endif
    vulkan_test::xvfb_t xvfb("1280x1024x24", KORVANE_XVFB_SECOND_SCREEN);
    xvfb.use();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The process's settings are a fresh file of the run's own, never the user's.
    char settings_dir[] = "/tmp/korvane-settings-XXXXXX";
    if (!std::getenv("KORVANE_SETTINGS") && mkdtemp(settings_dir))
        setenv("KORVANE_SETTINGS", (std::string(settings_dir) + "/test.conf").c_str(), 1);
    vulkan_test::keep_vulkan_libraries_loaded();
#ifdef KORVANE_BEFORE_APPLICATION
    KORVANE_BEFORE_APPLICATION();
#endif
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
    QGuiApplication application(argc, argv);

    const vulkan_test::validation_chain_t validation(qt_vulkan_test::messages());

    VulkanGraphics::config_t config;
    config.instance_extensions = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    config.layers = {vulkan_test::validation_layer};
    config.instance_next = &validation.features;
    config.device_name = vulkan_test::software_device;
    auto& graphics = VulkanGraphics::start(config);
    const VkInstance instance = graphics.instance().get();
    const VkDebugUtilsMessengerEXT messenger = validation.make_messenger(instance);

    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();

    vulkan_test::validation_chain_t::destroy_messenger(instance, messenger);
    VulkanGraphics::stop();
    return status;
}
