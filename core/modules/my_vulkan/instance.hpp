#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

// Owns one VkInstance (API 1.1, which carries what the external-memory and external-semaphore
// device extensions need) with VK_KHR_surface besides the given extensions, since every device
// enables the swap-chain extension. Every requested layer must be present. `next` is chained to the
// creation record, for callers that add validation settings or a debug messenger.
class instance_t {
public:
    instance_t(const std::string& application_name, const std::vector<const char*>& extensions,
               const std::vector<const char*>& layers, const void* next = nullptr);
    instance_t(const instance_t&) = delete;
    instance_t& operator=(const instance_t&) = delete;

    VkInstance get() const { return _instance.get(); }

private:
    // An instance has nothing it was made from.
    static void destroy(std::nullptr_t, VkInstance instance, const VkAllocationCallbacks* allocator);
    owned_handle_t<VkInstance, std::nullptr_t, destroy> _instance;
};

} // namespace my_vulkan
