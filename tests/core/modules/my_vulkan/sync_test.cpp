/*
 * Checks that merged wait and signal lists keep their order, that exporting a semaphore either
 * yields a descriptor or fails with an exact message, and that moving a semaphore or fence hands
 * over its Vulkan handle. The list test works on invented handle values and needs no device; the
 * other tests run on the fixture's device. The export cases ask can_export_semaphores() first, so
 * they hold on drivers with and without the extension.
 */
#include "my_vulkan/sync.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/vulkan_fixture.hpp"

namespace {

using vulkan_test::device_test;

// The result names no real semaphore: it may be printed or compared, but not passed to a Vulkan
// call.
VkSemaphore handle(uintptr_t value) {
    return reinterpret_cast<VkSemaphore>(value);
}

TEST(SyncPoints, ExtendKeepsOrderAndTracesHandles) {
    my_vulkan::sync_point_refs_t refs;
    EXPECT_EQ(refs.to_string(), "waits=[]signals=[]");
    refs.extend({});
    EXPECT_TRUE(refs.waits.empty());
    refs.extend({{{handle(1), VK_PIPELINE_STAGE_TRANSFER_BIT}}, {}});
    refs.extend({{{handle(2), VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT}}, {handle(3)}});
    // A comma and a space follow each handle, the last included, so two waits print as [0x1, 0x2,
    // ].
    EXPECT_EQ(refs.to_string(), "waits=[0x1, 0x2, ]signals=[0x3, ]");
    EXPECT_EQ(refs.waits[1].stage_mask, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

std::string creation_error(const std::function<void()>& create) {
    try {
        create();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no throw)";
}

TEST_F(device_test, SemaphoreExportIsRefusedClearly) {
    EXPECT_EQ(creation_error([&] { my_vulkan::semaphore_t(device().get(), nullptr, 0, 0x1); }),
              "does not have vkGetSemaphoreFdKHR.");
    // A non-null entry point gets past the missing-function refusal, so 0x11, which is 0x1 plus
    // one more bit, reaches the check on that bit.
    const auto any_entry = reinterpret_cast<PFN_vkGetSemaphoreFdKHR>(
        +[](VkDevice, const VkSemaphoreGetFdInfoKHR*, int*) { return VK_SUCCESS; });
    EXPECT_EQ(creation_error([&] { my_vulkan::semaphore_t(device().get(), any_entry, 0, 0x11); }),
              "a sync-file descriptor cannot be exported when the semaphore is created");
    if (!device().can_export_semaphores()) {
        EXPECT_EQ(
            creation_error([&] { my_vulkan::semaphore_t(device(), 0, 0x1); }),
            "exporting a semaphore needs VK_KHR_external_semaphore_fd, which the device does not offer");
    }
}

TEST_F(device_test, SemaphoreExportsAnOpaqueDescriptor) {
    if (!device().can_export_semaphores())
        GTEST_SKIP() << "the driver cannot export semaphores";
    my_vulkan::semaphore_t semaphore(device(), 0, 0x1);
    const auto fd = semaphore.external_fd(VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT);
    ASSERT_TRUE(fd);
    EXPECT_GE(*fd, 0);
    auto moved = std::move(semaphore);
    // The moved-from object is read on purpose: it must hold neither the handle nor the
    // descriptor, which now belong to the new owner alone.
    EXPECT_EQ(semaphore.get(), VK_NULL_HANDLE);
    EXPECT_FALSE(semaphore.external_fd(VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT));
    EXPECT_EQ(moved.external_fd(VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT), fd);
}

TEST_F(device_test, MoveAssignmentReleasesTheTargetFirst) {
    my_vulkan::semaphore_t a(device(), 0);
    my_vulkan::semaphore_t b(device(), 0);
    const auto kept = b.get();
    a = std::move(b);
    EXPECT_EQ(a.get(), kept);
    EXPECT_EQ(b.get(), VK_NULL_HANDLE);
    my_vulkan::fence_t f(device().get(), 0);
    my_vulkan::fence_t g(device().get(), VK_FENCE_CREATE_SIGNALED_BIT);
    f = std::move(g);
    // f was created unsignaled, so success from wait(0) shows that it now holds the fence that g
    // created signaled.
    EXPECT_EQ(f.wait(0), VK_SUCCESS);
    EXPECT_EQ(g.get(), VK_NULL_HANDLE);
}

} // namespace
