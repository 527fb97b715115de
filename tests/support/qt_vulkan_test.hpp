#pragma once

// Tests of a binary whose main is qt_vulkan_main.hpp's derive from qt_vulkan_test::graphics_test,
// which fails a test during which validation reported anything.

#include "Classes/VulkanGraphics.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_window.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace qt_vulkan_test {

inline vulkan_test::message_log_t& messages() {
    static vulkan_test::message_log_t log;
    return log;
}

class graphics_test : public ::testing::Test {
protected:
    static my_vulkan::device_t& device() { return VulkanGraphics::shared()->device(); }
    void TearDown() override {
        if (auto* graphics = VulkanGraphics::shared()) {
            auto& queue = graphics->device().graphics_queue();
            std::lock_guard lock(queue);
            graphics->device().wait_idle();
        }
        for (const auto& message : messages().take())
            ADD_FAILURE() << "validation: " << message;
    }
};

} // namespace qt_vulkan_test
