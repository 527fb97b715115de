#include "my_vulkan/image.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "my_vulkan/detail/export_info.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

layout_barrier_t layout_transition(VkImageLayout old_layout, VkImageLayout new_layout, VkFormat format) {
    if (old_layout == new_layout)
        std::fputs("WARNING: old layout is the same as new layout.", stderr);
    constexpr auto colour = VK_IMAGE_ASPECT_COLOR_BIT;
    const auto pair = [&](VkImageLayout from, VkImageLayout to) {
        return old_layout == from && new_layout == to;
    };
    if (pair(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)) {
        VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
        if (has_stencil_component(format))
            aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
        return {aspect, 0,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT};
    }
    if (pair(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL))
        return {colour, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT};
    if (pair(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
        return {colour, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    if (pair(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL))
        return {colour, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    if (pair(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
        return {colour, 0, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    // A linear image the host writes in place and shaders sample.
    if (pair(VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL))
        return {colour, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
    if (pair(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL))
        return {colour, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    throw std::invalid_argument("unsupported layout transition!");
}

VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                                   VkImageLayout to, VkAccessFlags source, VkAccessFlags destination) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = source;
    barrier.dstAccessMask = destination;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspect, 0, 1, 0, 1};
    return barrier;
}

namespace {

VkImageUsageFlags with_storage_if_supported(VkPhysicalDevice physical_device, VkFormat format,
                                            VkImageTiling tiling, VkImageUsageFlags usage) {
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(physical_device, format, &properties);
    if (format_supports(properties, tiling, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
        usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

} // namespace

image_t::image_t(VkDevice device, VkPhysicalDevice physical_device, VkExtent3D extent, VkFormat format,
                 VkImageUsageFlags usage, PFN_vkGetMemoryFdKHR get_memory_fd, VkImageLayout initial_layout,
                 VkImageTiling tiling, VkMemoryPropertyFlags properties,
                 std::optional<uint32_t> export_handle_types, bool bind_memory)
    : _device(device), _physical_device(physical_device), _format(format), _extent(extent),
      _layout(initial_layout), _image(owner_t{device, false}) {
    VkImageCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    create.imageType = VK_IMAGE_TYPE_2D;
    create.format = format;
    create.extent = extent;
    create.mipLevels = 1;
    create.arrayLayers = 1;
    create.samples = VK_SAMPLE_COUNT_1_BIT;
    create.tiling = tiling;
    create.usage = usage;
    create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    create.initialLayout = initial_layout;
    VkExternalMemoryImageCreateInfo external{};
    detail::chain_export(external, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, export_handle_types,
                         create.pNext);
    // Importers may write the image from compute; only formats that allow it get the usage.
    if (export_handle_types)
        create.usage = with_storage_if_supported(physical_device, format, tiling, usage);
    _usage = create.usage;
    vk_require(vkCreateImage(device, &create, nullptr, _image.out()), "creating image");
    if (!bind_memory)
        return;
    // A throw from here on destroys the image with its member.
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, _image.get(), &requirements);
    _memory = allocate_memory(device, physical_device, requirements, properties, export_handle_types,
                              get_memory_fd);
    vk_require(vkBindImageMemory(device, _image.get(), _memory->get(), 0), "binding image memory");
}

image_t::image_t(device_t& device, VkExtent3D extent, VkFormat format, VkImageUsageFlags usage,
                 VkImageLayout initial_layout, VkImageTiling tiling, VkMemoryPropertyFlags properties,
                 std::optional<uint32_t> export_handle_types)
    : image_t(device.get(), device.physical_device(), extent, format, usage,
              memory_fd_entry(device, export_handle_types), initial_layout, tiling, properties,
              export_handle_types, true) {}

image_t::image_t(device_t& device, VkExtent3D extent, VkFormat format, VkImageUsageFlags usage,
                 dont_bind_memory_t, VkImageLayout initial_layout, VkImageTiling tiling)
    : image_t(device.get(), device.physical_device(), extent, format, usage, nullptr, initial_layout, tiling,
              0, std::nullopt, false) {}

image_t::image_t(VkDevice device, VkPhysicalDevice physical_device, VkImage image, VkFormat format,
                 VkExtent2D extent, VkImageLayout layout)
    : _device(device), _physical_device(physical_device),
      _format(format), _extent{extent.width, extent.height, 1}, _layout(layout),
      _image(owner_t{device, true}, image) {}

void image_t::destroy(owner_t owner, VkImage image, const VkAllocationCallbacks* allocator) {
    if (!owner.foreign)
        vkDestroyImage(owner.device, image, allocator);
}

image_view_t image_t::view(VkImageAspectFlags aspect) const {
    VkImageViewCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    create.image = _image.get();
    create.viewType = VK_IMAGE_VIEW_TYPE_2D;
    create.format = _format;
    create.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    vk_require(vkCreateImageView(_device, &create, nullptr, &view), "creating image view");
    return image_view_t(_device, view);
}

void image_t::transition_layout(VkImageLayout old_layout, VkImageLayout new_layout,
                                command_buffer_t::scope_t& scope) {
    const auto rule = layout_transition(old_layout, new_layout, _format);
    const auto barrier = image_barrier(_image.get(), rule.aspect, old_layout, new_layout, rule.source_access,
                                       rule.destination_access);
    scope.pipeline_barrier(rule.source_stage, rule.destination_stage, std::span(&barrier, 1), 0);
    _layout = new_layout;
}

void image_t::transition_layout(VkImageLayout new_layout, command_buffer_t::scope_t& scope) {
    transition_layout(_layout, new_layout, scope);
}

void image_t::copy_from(const buffer_t& buffer, command_buffer_t::scope_t& scope, uint32_t buffer_row_length,
                        std::optional<VkExtent3D> extent) {
    VkBufferImageCopy region{};
    region.bufferRowLength = buffer_row_length;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = extent.value_or(_extent);
    scope.copy(buffer.get(), _image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, std::span(&region, 1));
}

void image_t::copy_to(const buffer_t& buffer, command_buffer_t::scope_t& scope,
                      std::optional<VkExtent3D> extent) {
    VkBufferImageCopy region{};
    region.bufferRowLength = _extent.width;
    region.bufferImageHeight = _extent.height;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = extent.value_or(_extent);
    scope.copy(_image.get(), buffer.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, std::span(&region, 1));
}

void image_t::load_pixels(command_pool_t& pool, const void* bytes, std::size_t byte_count) {
    const std::size_t needed = std::size_t{_extent.width} * _extent.height * bytes_per_pixel(_format);
    if (needed == 0)
        throw std::runtime_error("load_pixels: the image's format has no byte size");
    if (byte_count < needed)
        throw std::runtime_error("load_pixels: " + std::to_string(byte_count) + " bytes given, " +
                                 std::to_string(needed) + " needed");
    buffer_t staging(_device, _physical_device, needed, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, nullptr);
    staging.memory().set_data(bytes, needed);
    auto once = pool.begin_oneshot();
    transition_layout(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, once.commands());
    copy_from(staging, once.commands(), 0);
    transition_layout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      once.commands());
    once.execute_and_wait();
}

texture_sampler_t::texture_sampler_t(const device_t& device, filter_mode_t mode, bool anisotropic)
    : _sampler(device.get()) {
    const bool cubic = mode == filter_mode_t::cubic;
    if (cubic && !device.has_extension("VK_EXT_filter_cubic") && !device.has_extension("VK_IMG_filter_cubic"))
        throw std::runtime_error("a cubic sampler needs the cubic-filter extension enabled on the device");
    const VkFilter filter =
        cubic ? VK_FILTER_CUBIC_EXT : (mode == filter_mode_t::nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
    VkSamplerCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    create.magFilter = filter;
    create.minFilter = filter;
    create.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    create.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    create.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    create.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    create.mipLodBias = 0.0f;
    // Cubic filtering is not allowed together with anisotropy.
    const bool anisotropy = anisotropic && !cubic;
    create.anisotropyEnable = anisotropy ? VK_TRUE : VK_FALSE;
    create.maxAnisotropy = anisotropy ? std::min(16.0f, device.max_sampler_anisotropy()) : 1.0f;
    create.compareEnable = VK_FALSE;
    create.compareOp = VK_COMPARE_OP_ALWAYS;
    create.minLod = 0.0f;
    create.maxLod = 0.0f;
    create.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    create.unnormalizedCoordinates = VK_FALSE;
    vk_require(vkCreateSampler(device.get(), &create, nullptr, _sampler.out()), "creating texture sampler");
}

} // namespace my_vulkan
