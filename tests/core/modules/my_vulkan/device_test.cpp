/*
 * Checks which queue references a logical device hands out, how it looks up entry points and how
 * an environment variable forces the choice of physical device. Apart from the missing-layer test,
 * the tests work on the device that the fixture supplies, and some build a second logical device
 * on the same physical one. The forced-name test changes state of the whole process, so it has to
 * unset the variable before it ends.
 */
#include "my_vulkan/device.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/vulkan_fixture.hpp"

namespace {

using vulkan_test::device_test;

TEST(Instance, MissingLayerIsRefused) {
    try {
        my_vulkan::instance_t instance("korvane tests", {}, {"VK_LAYER_KORVANE_no_such_layer"});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "validation layers requested, but not available!");
    }
}

TEST_F(device_test, OneFamilyGivesOneSharedQueueReference) {
    const auto indices = device().queue_indices();
    ASSERT_EQ(indices.unique_indices().size(), 1u) << "the software driver has one family";
    auto& graphics = device().graphics_queue();
    // Addresses are compared, not handles: both roles must lead to the same queue object.
    EXPECT_EQ(&graphics, &device().transfer_queue());
    EXPECT_EQ(graphics.family_index(), *indices.graphics_family);
    EXPECT_NE(graphics.get(), VK_NULL_HANDLE);
    // Found without a surface: an offscreen device has no present role.
    try {
        device().present_queue();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no present queue");
    }
    EXPECT_TRUE(device().has_extension(VK_KHR_SWAPCHAIN_EXTENSION_NAME));
    EXPECT_GE(device().max_sampler_anisotropy(), 1.0f);
    // The software driver has them, so the compositing tests run the culling mesh shader.
    EXPECT_GE(device().cull_distances(), 8u);
}

TEST_F(device_test, SharedFamiliesShareOneReference) {
    const auto physical = device().physical_device();
    const auto family = *device().queue_indices().graphics_family;
    // Vulkan wants distinct family indices among the queue requests, so three equal ones have to
    // collapse into a single request.
    my_vulkan::device_t shared(physical, {family, family, family}, {}, {});
    EXPECT_EQ(&shared.graphics_queue(), &shared.present_queue());
    EXPECT_EQ(&shared.present_queue(), &shared.transfer_queue());
    // Held by pointer so that its destruction can be placed inside the stderr capture.
    auto graphics_only = std::make_unique<my_vulkan::device_t>(
        physical, my_vulkan::queue_family_indices_t{family, std::nullopt, std::nullopt},
        std::vector<const char*>{}, std::vector<const char*>{});
    EXPECT_NO_THROW(graphics_only->graphics_queue());
    // A missing transfer family is an error; the graphics queue is not handed out in its place.
    EXPECT_THROW(graphics_only->transfer_queue(), std::runtime_error);
    // Going quietly: a process ends with every device.
    testing::internal::CaptureStderr();
    graphics_only.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(device_test, EntryPointsAreCachedByName) {
    const auto first = device().get_proc_record_if_needed<PFN_vkCmdDraw>("vkCmdDraw");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device().get_proc_record_if_needed<PFN_vkCmdDraw>("vkCmdDraw"), first);
    // The untyped lookup must agree with the typed one, hence the cast before comparing.
    EXPECT_EQ(reinterpret_cast<PFN_vkCmdDraw>(device().record_proc("vkCmdDraw")), first);
    try {
        my_vulkan::device_t::get_proc_voidp(device().get(), "vkNoSuchEntryPoint");
        FAIL();
    } catch (const std::runtime_error& e) {
        char handle[32];
        // How %p prints is up to the C library, so the expected text is built with the same
        // conversion instead of being written out.
        std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(device().get()));
        EXPECT_EQ(e.what(), std::string("Vulkan logical device(") + handle +
                                "): Proc address for \"vkNoSuchEntryPoint\" not found.\n");
    }
}

TEST_F(device_test, ForcedNameFromTheEnvironment) {
    ::setenv(my_vulkan::forced_device_variable, "no such device", 1);
    // A name that matches nothing must throw rather than fall back to another device.
    EXPECT_THROW(my_vulkan::pick_physical_device(validated().instance->get(), VK_NULL_HANDLE, {}),
                 std::runtime_error);
    ::setenv(my_vulkan::forced_device_variable, vulkan_test::software_device, 1);
    EXPECT_EQ(my_vulkan::pick_physical_device(validated().instance->get(), VK_NULL_HANDLE, {}),
              device().physical_device());
    ::unsetenv(my_vulkan::forced_device_variable);
}

} // namespace
