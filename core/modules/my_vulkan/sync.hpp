#pragma once

// Fences, semaphores (optionally exported as file descriptors) and the semaphores a render
// scope waits on and signals.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/exported_fds.hpp"
#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

// Waits without a time limit pass this.
inline constexpr uint64_t no_timeout = UINT64_MAX;

class fence_t {
public:
    // Flag 1 (VK_FENCE_CREATE_SIGNALED_BIT) creates it signalled.
    fence_t(VkDevice device, VkFenceCreateFlags flags);

    VkFence get() const { return _fence.get(); }
    VkResult reset();
    VkResult wait(uint64_t timeout_ns);

private:
    owned_handle_t<VkFence, VkDevice, vkDestroyFence> _fence;
};

class semaphore_t {
public:
    semaphore_t(VkDevice device, PFN_vkGetSemaphoreFdKHR get_fd, VkSemaphoreCreateFlags flags,
                std::optional<uint32_t> export_handle_types = std::nullopt);
    // The entry point comes from the device only when export types are given; a device without
    // the file-descriptor export extension refuses them.
    semaphore_t(device_t& device, VkSemaphoreCreateFlags flags,
                std::optional<uint32_t> export_handle_types = std::nullopt);

    VkSemaphore get() const { return _semaphore.get(); }
    // The descriptor exported for the handle type, if any.
    std::optional<int> external_fd(VkExternalSemaphoreHandleTypeFlagBits type) const;

private:
    PFN_vkGetSemaphoreFdKHR _get_fd = nullptr;
    owned_handle_t<VkSemaphore, VkDevice, vkDestroySemaphore> _semaphore;
    // After the semaphore: the descriptors are closed before it goes.
    exported_fds_t _fds;
};

struct sync_point_refs_t {
    std::vector<queue_reference_t::wait_semaphore_info_t> waits;
    std::vector<VkSemaphore> signals;

    void extend(sync_point_refs_t&& other);
    // "waits=[0x1, 0x2, ]signals=[0x3, ]": the handles only, not the stage masks.
    std::string to_string() const;
};

} // namespace my_vulkan
