#pragma once

// Memory-type and format queries, texel sizes and the lists of external handle types.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

namespace my_vulkan {

// The first memory type, by ascending index, allowed by the bits and holding every required
// flag: its index and its complete flags. Throws "failed to find suitable memory type!".
std::pair<uint32_t, VkMemoryPropertyFlags> findMemoryType(const VkPhysicalDeviceMemoryProperties& memory,
                                                          uint32_t type_bits,
                                                          VkMemoryPropertyFlags properties);
std::pair<uint32_t, VkMemoryPropertyFlags> findMemoryType(VkPhysicalDevice device, uint32_t type_bits,
                                                          VkMemoryPropertyFlags properties);

using format_properties_lookup_t = std::function<VkFormatProperties(VkFormat)>;

// The first candidate whose features for the tiling contain all required ones. Throws "failed to
// find supported format!".
VkFormat find_supported_format(const format_properties_lookup_t& properties,
                               std::span<const VkFormat> candidates, VkImageTiling tiling,
                               VkFormatFeatureFlags features);
VkFormat find_supported_format(VkPhysicalDevice device, std::span<const VkFormat> candidates,
                               VkImageTiling tiling, VkFormatFeatureFlags features);

bool format_supports(const VkFormatProperties& properties, VkImageTiling tiling,
                     VkFormatFeatureFlags features);

VkFormat find_depth_format(const format_properties_lookup_t& properties);
VkFormat find_depth_format(VkPhysicalDevice device);

bool has_stencil_component(VkFormat format);

// The order of a four-byte pixel's channels in memory: pictures from the decoder are BGRA.
enum class channel_order_t : int { rgba = 0, bgra = 1 };

// R8, R8G8 or R8G8B8 UNORM for 1 to 3 bytes per pixel, and R8G8B8A8 or B8G8R8A8 UNORM by the
// channel order for 4; VK_FORMAT_UNDEFINED for any other count.
VkFormat format_for_bytes_per_pixel(uint32_t bytes_per_pixel, channel_order_t order);

// Bytes per texel of the uncompressed single-plane formats; 0 for any other.
uint32_t bytes_per_pixel(VkFormat format);

// Each set bit of the mask that the layer knows, in the layer's order; empty for no mask.
std::vector<VkExternalMemoryHandleTypeFlagBits>
vk_ext_mem_handle_types_from_vkflag(std::optional<uint32_t> mask);
std::vector<VkExternalSemaphoreHandleTypeFlagBits>
vk_ext_semaphore_handle_types_from_vkflag(std::optional<uint32_t> mask);

} // namespace my_vulkan
