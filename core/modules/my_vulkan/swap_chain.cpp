/*
 * Creates a swap chain for a surface, wraps its images and hands them out by index. The
 * constructor queries what the surface supports and passes it through the choose_ functions, which
 * touch no Vulkan object, to fill the creation record. acquire_next_image then asks the driver for
 * an image and lets acquisition_result turn the code into an index, a failure or both.
 */
#include "my_vulkan/swap_chain.hpp"

#include <algorithm>
#include <array>

#include "my_vulkan/device.hpp"
#include "my_vulkan/selection.hpp"

namespace my_vulkan {

VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
    constexpr VkSurfaceFormatKHR preferred{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    // A single VK_FORMAT_UNDEFINED entry is how a surface says that it accepts any format.
    if (formats.size() == 1 && formats[0].format == VK_FORMAT_UNDEFINED)
        return preferred;
    for (const auto& format : formats)
        if (format.format == preferred.format && format.colorSpace == preferred.colorSpace)
            return preferred;
    // The empty check keeps formats[0] from being read when the list has no entries.
    return formats.empty() ? preferred : formats[0];
}

VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> modes) {
    // The outer loop runs over the preferences, so the order in which the surface lists its modes
    // has no effect. FIFO needs no search because Vulkan requires surfaces to support it.
    for (const auto mode : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR})
        if (std::find(modes.begin(), modes.end(), mode) != modes.end())
            return mode;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D wanted) {
    // A width of UINT32_MAX marks an undecided extent. With limits of 640x480 to 4096x4096, a
    // wanted 5000x300 becomes 4096x480.
    if (capabilities.currentExtent.width != UINT32_MAX)
        return capabilities.currentExtent;
    return {
        std::clamp(wanted.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
        std::clamp(wanted.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& capabilities) {
    const uint32_t count = capabilities.minImageCount + 1;
    // A maximum of 0 means no limit. A minimum of 2 with a maximum of 3 gives 3; a minimum and
    // maximum of 3 give 4, cut back to 3.
    if (capabilities.maxImageCount > 0 && count > capabilities.maxImageCount)
        return capabilities.maxImageCount;
    return count;
}

acquired_image_t acquisition_result(VkResult result, uint32_t index) {
    const auto failure = acquisition_outcome(result, "acquiring image from swap chain");
    // A suboptimal result sets both index and failure, so callers must test the index to learn
    // whether they hold an image.
    if (!failure || *failure == acquisition_failure_t::suboptimal)
        return {index, failure};
    return {std::nullopt, failure};
}

// The device is kept by reference and must outlive this object.
swap_chain_t::swap_chain_t(device_t& device, VkSurfaceKHR surface, VkExtent2D wanted)
    : _device(device), _swap_chain(device.get()) {
    const auto support = query_swap_chain_support(device.physical_device(), surface);
    const auto format = choose_surface_format(support.formats);
    _format = format.format;
    _extent = choose_extent(support.capabilities, wanted);
    VkSwapchainCreateInfoKHR create{};
    create.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    create.surface = surface;
    create.minImageCount = choose_image_count(support.capabilities);
    create.imageFormat = format.format;
    create.imageColorSpace = format.colorSpace;
    create.imageExtent = _extent;
    create.imageArrayLayers = 1;
    create.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Shared between two families only when both exist and differ; a single family is exclusive.
    const auto indices = device.queue_indices();
    // The zeros are placeholders, used only if both families exist. The array must stay in scope
    // until vkCreateSwapchainKHR, which reads it through the pointer in the creation record.
    const std::array<uint32_t, 2> families{indices.graphics_family.value_or(0),
                                           indices.present_family.value_or(0)};
    if (indices.graphics_family && indices.present_family && families[0] != families[1]) {
        create.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        create.queueFamilyIndexCount = 2;
        create.pQueueFamilyIndices = families.data();
    } else {
        create.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    create.preTransform = support.capabilities.currentTransform;
    create.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    create.presentMode = choose_present_mode(support.present_modes);
    create.clipped = VK_TRUE;
    vk_require(vkCreateSwapchainKHR(device.get(), &create, nullptr, _swap_chain.out()),
               "creating swap chain");
    // The driver may create more images than the requested minimum, so the real count is queried.
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(device.get(), _swap_chain.get(), &count, nullptr);
    std::vector<VkImage> images(count);
    vkGetSwapchainImagesKHR(device.get(), _swap_chain.get(), &count, images.data());
    images.resize(count);
    for (const auto image : images)
        _images.emplace_back(device.get(), device.physical_device(), image, _format, _extent,
                             VK_IMAGE_LAYOUT_UNDEFINED);
}

acquired_image_t swap_chain_t::acquire_next_image(VkSemaphore semaphore, VkFence fence,
                                                  std::optional<uint64_t> timeout_ns) {
    uint32_t index = 0;
    // A missing timeout waits without limit. On failure the index may still be 0, which would look
    // like a valid image; acquisition_result leaves it out then.
    const auto result = vkAcquireNextImageKHR(_device.get(), _swap_chain.get(),
                                              timeout_ns.value_or(UINT64_MAX), semaphore, fence, &index);
    return acquisition_result(result, index);
}

} // namespace my_vulkan
