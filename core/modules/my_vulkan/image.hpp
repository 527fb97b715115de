#pragma once

// Images (owning their memory, unbound, or wrapping a foreign handle), their views, samplers,
// the layout-transition rules and the one-shot pixel upload.

#include <cstdint>
#include <memory>
#include <optional>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

class device_t;

// What one supported layout transition records.
struct layout_barrier_t {
    VkImageAspectFlags aspect = 0;
    VkAccessFlags source_access = 0;
    VkAccessFlags destination_access = 0;
    VkPipelineStageFlags source_stage = 0;
    VkPipelineStageFlags destination_stage = 0;
};

// The barrier of a supported pair; any other pair throws std::invalid_argument "unsupported
// layout transition!" (old equal to new first writes a warning to standard error).
layout_barrier_t layout_transition(VkImageLayout old_layout, VkImageLayout new_layout, VkFormat format);

// A barrier over mip 0, layer 0 of the image's aspect, with no queue-family transfer.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                                   VkImageLayout to, VkAccessFlags source, VkAccessFlags destination);

class image_view_t {
public:
    image_view_t(VkDevice device, VkImageView view) : _view(device, view) {}

    VkImageView get() const { return _view.get(); }

private:
    owned_handle_t<VkImageView, VkDevice, vkDestroyImageView> _view;
};

struct dont_bind_memory_t {};

class image_t {
public:
    image_t(VkDevice device, VkPhysicalDevice physical_device, VkExtent3D extent, VkFormat format,
            VkImageUsageFlags usage, PFN_vkGetMemoryFdKHR get_memory_fd, VkImageLayout initial_layout,
            VkImageTiling tiling, VkMemoryPropertyFlags properties,
            std::optional<uint32_t> export_handle_types, bool bind_memory);
    image_t(device_t& device, VkExtent3D extent, VkFormat format, VkImageUsageFlags usage,
            VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED,
            VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL,
            VkMemoryPropertyFlags properties = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
            std::optional<uint32_t> export_handle_types = std::nullopt);
    // Without memory: whoever binds storage to it keeps that alive as long as the image.
    image_t(device_t& device, VkExtent3D extent, VkFormat format, VkImageUsageFlags usage, dont_bind_memory_t,
            VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED,
            VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL);
    // Wraps an image made elsewhere (a swap-chain image); the handle is never destroyed here.
    image_t(VkDevice device, VkPhysicalDevice physical_device, VkImage image, VkFormat format,
            VkExtent2D extent, VkImageLayout layout);

    VkImage get() const { return _image.get(); }
    VkFormat format() const { return _format; }
    VkExtent3D extent() const { return _extent; }
    VkImageLayout layout() const { return _layout; }
    VkImageUsageFlags usage() const { return _usage; }
    device_memory_t* memory() const { return _memory.get(); }

    // A 2-D view of the whole image: identity swizzle, mip 0, layer 0.
    image_view_t view(VkImageAspectFlags aspect) const;

    void transition_layout(VkImageLayout old_layout, VkImageLayout new_layout,
                           command_buffer_t::scope_t& scope);
    void transition_layout(VkImageLayout new_layout, command_buffer_t::scope_t& scope);

    // Buffer to image, into TRANSFER_DST_OPTIMAL; a row length of 0 means tightly packed.
    void copy_from(const buffer_t& buffer, command_buffer_t::scope_t& scope, uint32_t buffer_row_length,
                   std::optional<VkExtent3D> extent = std::nullopt);
    // Image to buffer, from TRANSFER_SRC_OPTIMAL, tightly packed.
    void copy_to(const buffer_t& buffer, command_buffer_t::scope_t& scope,
                 std::optional<VkExtent3D> extent = std::nullopt);

    // Uploads width × height × bytes-per-pixel of the bytes and waits until the image holds them
    // in SHADER_READ_ONLY_OPTIMAL. Fewer bytes than that throw before anything is recorded.
    void load_pixels(command_pool_t& pool, const void* bytes, std::size_t byte_count);

private:
    // A wrapped image is only borrowed: its owner destroys nothing.
    struct owner_t {
        VkDevice device = VK_NULL_HANDLE;
        bool foreign = false;
    };
    static void destroy(owner_t owner, VkImage image, const VkAllocationCallbacks* allocator);

    VkDevice _device = VK_NULL_HANDLE;
    VkPhysicalDevice _physical_device = VK_NULL_HANDLE;
    VkFormat _format = VK_FORMAT_UNDEFINED;
    VkExtent3D _extent{};
    VkImageLayout _layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageUsageFlags _usage = 0;
    // Before the image, which goes first.
    std::unique_ptr<device_memory_t> _memory;
    owned_handle_t<VkImage, owner_t, destroy> _image;
};

class texture_sampler_t {
public:
    enum class filter_mode_t : int { linear = 0, nearest = 1, cubic = 2 };

    // Anisotropy up to 16, clamped to the device's limit, unless `anisotropic` is false. Cubic
    // filtering needs the cubic-filter extension enabled on the device and is made without
    // anisotropy.
    texture_sampler_t(const device_t& device, filter_mode_t mode, bool anisotropic = true);

    VkSampler get() const { return _sampler.get(); }

private:
    owned_handle_t<VkSampler, VkDevice, vkDestroySampler> _sampler;
};

} // namespace my_vulkan
