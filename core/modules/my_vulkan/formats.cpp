/*
 * Chooses memory types and image formats by matching required bits against reported properties,
 * and maps between formats, pixel sizes and handle-type masks. The choosing functions come in two
 * forms: one works on supplied properties or a lookup function, the other queries a physical
 * device and delegates to the first. Nothing here keeps state between calls. A choice that finds
 * no match throws, whereas the size mappings answer with an undefined format or zero.
 */
#include "my_vulkan/formats.hpp"

#include <array>
#include <stdexcept>

namespace my_vulkan {

std::pair<uint32_t, VkMemoryPropertyFlags> findMemoryType(const VkPhysicalDeviceMemoryProperties& memory,
                                                          uint32_t type_bits,
                                                          VkMemoryPropertyFlags properties) {
    // Bit i of type_bits admits memory type i, and the bound of 32 keeps the shift within the
    // mask. With type_bits 0b110, type 0 is passed over and type 1 wins if it has all wanted
    // properties. The returned flags are everything that type has, which may exceed the request.
    for (uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i) {
        const auto flags = memory.memoryTypes[i].propertyFlags;
        if ((type_bits & (1u << i)) && (flags & properties) == properties)
            return {i, flags};
    }
    throw std::runtime_error("failed to find suitable memory type!");
}

std::pair<uint32_t, VkMemoryPropertyFlags> findMemoryType(VkPhysicalDevice device, uint32_t type_bits,
                                                          VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(device, &memory);
    return findMemoryType(memory, type_bits, properties);
}

bool format_supports(const VkFormatProperties& properties, VkImageTiling tiling,
                     VkFormatFeatureFlags features) {
    // All requested feature bits must be present, not just one of them. Tilings other than linear
    // and optimal are reported as unsupported.
    if (tiling == VK_IMAGE_TILING_LINEAR)
        return (properties.linearTilingFeatures & features) == features;
    if (tiling == VK_IMAGE_TILING_OPTIMAL)
        return (properties.optimalTilingFeatures & features) == features;
    return false;
}

VkFormat find_supported_format(const format_properties_lookup_t& properties,
                               std::span<const VkFormat> candidates, VkImageTiling tiling,
                               VkFormatFeatureFlags features) {
    // Candidates are tried in order and the first fit wins, so callers list them by preference. An
    // empty list throws like one without a match.
    for (const auto format : candidates)
        if (format_supports(properties(format), tiling, features))
            return format;
    throw std::runtime_error("failed to find supported format!");
}

VkFormat find_supported_format(VkPhysicalDevice device, std::span<const VkFormat> candidates,
                               VkImageTiling tiling, VkFormatFeatureFlags features) {
    return find_supported_format(
        [device](VkFormat format) {
            VkFormatProperties properties{};
            vkGetPhysicalDeviceFormatProperties(device, format, &properties);
            return properties;
        },
        candidates, tiling, features);
}

VkFormat find_depth_format(const format_properties_lookup_t& properties) {
    // The format without stencil comes first, so a stencil aspect is present only when the device
    // cannot use plain D32 as an optimally tiled depth attachment.
    static constexpr std::array candidates{VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                           VK_FORMAT_D24_UNORM_S8_UINT};
    return find_supported_format(properties, candidates, VK_IMAGE_TILING_OPTIMAL,
                                 VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

VkFormat find_depth_format(VkPhysicalDevice device) {
    return find_depth_format([device](VkFormat format) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(device, format, &properties);
        return properties;
    });
}

bool has_stencil_component(VkFormat format) {
    return format == VK_FORMAT_D32_SFLOAT_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT;
}

VkFormat format_for_bytes_per_pixel(uint32_t bytes_per_pixel, channel_order_t order) {
    // The channel order matters only for four bytes; the other sizes ignore it.
    switch (bytes_per_pixel) {
    case 1:
        return VK_FORMAT_R8_UNORM;
    case 2:
        return VK_FORMAT_R8G8_UNORM;
    case 3:
        return VK_FORMAT_R8G8B8_UNORM;
    case 4:
        return order == channel_order_t::bgra ? VK_FORMAT_B8G8R8A8_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

uint32_t bytes_per_pixel(VkFormat format) {
    const int code = static_cast<int>(format);
    struct range_t {
        int first, last;
        uint32_t bytes;
    };
    // Inclusive ranges of VkFormat's numeric values with the size of each. They do not overlap, so
    // their order is free. VK_FORMAT_B8G8R8A8_UNORM is 44, falls in 37 to 69 and yields 4. Values
    // outside the table, such as VK_FORMAT_UNDEFINED or the block-compressed formats, fall through
    // to 0.
    static constexpr range_t ranges[] = {
        {1, 1, 1},      {9, 15, 1},     {127, 127, 1},  {2, 8, 2},      {16, 22, 2},
        {70, 76, 2},    {124, 124, 2},  {128, 128, 2},  {23, 36, 3},    {129, 129, 3},
        {37, 69, 4},    {77, 83, 4},    {98, 100, 4},   {122, 123, 4},  {125, 126, 4},
        {130, 130, 4},  {84, 90, 6},    {91, 97, 8},    {101, 103, 8},  {110, 112, 8},
        {104, 106, 12}, {107, 109, 16}, {113, 115, 16}, {116, 118, 24}, {119, 121, 32},
    };
    for (const auto& range : ranges)
        if (code >= range.first && code <= range.last)
            return range.bytes;
    return 0;
}

namespace {

// Splits a mask into single flags in the order of the given array, not by bit value. Bits the
// array lacks are dropped, and no mask gives an empty list, just as a zero mask does.
template <class Bit, std::size_t N>
std::vector<Bit> set_bits_in_order(const std::array<uint32_t, N>& order, std::optional<uint32_t> mask) {
    std::vector<Bit> bits;
    if (!mask)
        return bits;
    for (const auto bit : order)
        if (*mask & bit)
            bits.push_back(static_cast<Bit>(bit));
    return bits;
}

} // namespace

std::vector<VkExternalMemoryHandleTypeFlagBits>
vk_ext_mem_handle_types_from_vkflag(std::optional<uint32_t> mask) {
    // 0x200 and 0x400 stand before 0x80 and 0x100, so a mask of 0x280 yields 0x200 first, then
    // 0x80.
    static constexpr std::array<uint32_t, 11> order{0x1,  0x2,   0x4,   0x8,  0x10, 0x20,
                                                    0x40, 0x200, 0x400, 0x80, 0x100};
    return set_bits_in_order<VkExternalMemoryHandleTypeFlagBits>(order, mask);
}

std::vector<VkExternalSemaphoreHandleTypeFlagBits>
vk_ext_semaphore_handle_types_from_vkflag(std::optional<uint32_t> mask) {
    // Here the order is ascending: a mask of 0x9 yields 0x1, then 0x8.
    static constexpr std::array<uint32_t, 5> order{0x1, 0x2, 0x4, 0x8, 0x10};
    return set_bits_in_order<VkExternalSemaphoreHandleTypeFlagBits>(order, mask);
}

} // namespace my_vulkan
