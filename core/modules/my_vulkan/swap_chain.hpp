#pragma once

// A swap chain on a window surface with its surface-dependent choices.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/image.hpp"
#include "my_vulkan/owned_handle.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

class device_t;

// B8G8R8A8_UNORM / SRGB_NONLINEAR when offered or when the surface leaves it open, else the first.
VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);
// MAILBOX, else IMMEDIATE, else FIFO.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes);
// The surface's current extent, or the wanted one clamped into its limits when the surface lets
// the swap chain decide.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D wanted);
// One more than the minimum, at most the maximum when there is one.
uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& capabilities);

struct acquired_image_t {
    std::optional<uint32_t> index;
    std::optional<acquisition_failure_t> failure;
};

// An acquisition's result as an image (on success and when suboptimal) and a failure.
acquired_image_t acquisition_result(VkResult result, uint32_t index);

class swap_chain_t {
public:
    swap_chain_t(device_t& device, VkSurfaceKHR surface, VkExtent2D wanted);
    swap_chain_t(const swap_chain_t&) = delete;
    swap_chain_t& operator=(const swap_chain_t&) = delete;

    VkSwapchainKHR get() const { return _swap_chain.get(); }
    std::vector<image_t>& images() { return _images; }
    VkFormat format() const { return _format; }
    VkExtent2D extent() const { return _extent; }

    acquired_image_t acquire_next_image(VkSemaphore semaphore, VkFence fence,
                                        std::optional<uint64_t> timeout_ns);
    acquired_image_t acquire_next_image(VkSemaphore semaphore,
                                        std::optional<uint64_t> timeout_ns = std::nullopt) {
        return acquire_next_image(semaphore, VK_NULL_HANDLE, timeout_ns);
    }

private:
    device_t& _device;
    owned_handle_t<VkSwapchainKHR, VkDevice, vkDestroySwapchainKHR> _swap_chain;
    // After the swap chain: its images go first.
    std::vector<image_t> _images;
    VkFormat _format = VK_FORMAT_UNDEFINED;
    VkExtent2D _extent{};
};

} // namespace my_vulkan
