/*
 * Checks the helpers that choose and measure formats, pick memory types and split handle flags
 * into lists. All of them are called as plain functions on tables, lambdas and hand-filled
 * structs, so no Vulkan device is created. Where a helper has a preference or an order of its own,
 * the input is arranged differently, so that merely echoing the input would fail.
 */
#include "my_vulkan/formats.hpp"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

TEST(Formats, DepthFormatByFeatures) {
    // Builds a format query that reports depth-stencil support under optimal tiling for the listed
    // formats and no features for the rest.
    const auto only = [](std::vector<VkFormat> supported) {
        // The list is captured by copy because the returned lambda outlives the parameter.
        return [supported](VkFormat format) {
            VkFormatProperties properties{};
            if (std::find(supported.begin(), supported.end(), format) != supported.end())
                properties.optimalTilingFeatures = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
            return properties;
        };
    };
    EXPECT_EQ(my_vulkan::find_depth_format(only({VK_FORMAT_D24_UNORM_S8_UINT})), VK_FORMAT_D24_UNORM_S8_UINT);
    // D24 is listed first and D32 still wins, so the preference order belongs to find_depth_format
    // and not to the query.
    EXPECT_EQ(my_vulkan::find_depth_format(only({VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT})),
              VK_FORMAT_D32_SFLOAT);
    try {
        // With nothing supported there is no default format to fall back on.
        my_vulkan::find_depth_format(only({}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to find supported format!");
    }
    // Linear features do not count for optimal tiling, and other tilings never qualify.
    VkFormatProperties linear_only{};
    linear_only.linearTilingFeatures = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    EXPECT_THROW(my_vulkan::find_depth_format([&](VkFormat) { return linear_only; }), std::runtime_error);
    // No features are asked for here, a request that a plain mask test would always pass, so the
    // false result comes from the tiling itself.
    EXPECT_FALSE(my_vulkan::format_supports(linear_only, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, 0));
    EXPECT_TRUE(my_vulkan::has_stencil_component(VK_FORMAT_D24_UNORM_S8_UINT));
    EXPECT_FALSE(my_vulkan::has_stencil_component(VK_FORMAT_D32_SFLOAT));
}

TEST(Formats, BytesPerPixel) {
    // Combined depth-stencil formats count the depth part alone: D16 with S8 gives 2, D24 with S8
    // gives 3 and D32 with S8 gives 4. The undefined, block-compressed and two-plane formats give
    // 0, so a caller must be ready for zero before dividing by the result.
    const std::map<VkFormat, uint32_t> cases = {
        {VK_FORMAT_UNDEFINED, 0},
        {VK_FORMAT_R4G4_UNORM_PACK8, 1},
        {VK_FORMAT_R8_UNORM, 1},
        {VK_FORMAT_R8_SRGB, 1},
        {VK_FORMAT_S8_UINT, 1},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2},
        {VK_FORMAT_R8G8_UNORM, 2},
        {VK_FORMAT_R16_SFLOAT, 2},
        {VK_FORMAT_D16_UNORM, 2},
        {VK_FORMAT_D16_UNORM_S8_UINT, 2},
        {VK_FORMAT_R8G8B8_UNORM, 3},
        {VK_FORMAT_B8G8R8_SRGB, 3},
        {VK_FORMAT_D24_UNORM_S8_UINT, 3},
        {VK_FORMAT_R8G8B8A8_UNORM, 4},
        {VK_FORMAT_B8G8R8A8_UNORM, 4},
        {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4},
        {VK_FORMAT_R16G16_UNORM, 4},
        {VK_FORMAT_R32_SFLOAT, 4},
        {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4},
        {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4},
        {VK_FORMAT_X8_D24_UNORM_PACK32, 4},
        {VK_FORMAT_D32_SFLOAT, 4},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, 4},
        {VK_FORMAT_R16G16B16_SFLOAT, 6},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
        {VK_FORMAT_R32G32_SFLOAT, 8},
        {VK_FORMAT_R64_SFLOAT, 8},
        {VK_FORMAT_R32G32B32_SFLOAT, 12},
        {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
        {VK_FORMAT_R64G64_SFLOAT, 16},
        {VK_FORMAT_R64G64B64_SFLOAT, 24},
        {VK_FORMAT_R64G64B64A64_SFLOAT, 32},
        {VK_FORMAT_BC1_RGB_UNORM_BLOCK, 0},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0},
    };
    for (const auto& [format, bytes] : cases)
        EXPECT_EQ(my_vulkan::bytes_per_pixel(format), bytes) << format;
}

TEST(Formats, ByteFormatsByBytesPerPixelAndChannelOrder) {
    using my_vulkan::channel_order_t;
    // One row holds a pixel size and the format expected for each of the two channel orders.
    struct case_t {
        uint32_t bytes;
        VkFormat rgba;
        VkFormat bgra;
    };
    // Only four-byte pixels have a channel order to choose by.
    const std::vector<case_t> cases{
        {0, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
        {1, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM},
        {2, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM},
        {3, VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8_UNORM},
        {4, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {5, VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
    };
    // The rows for 0 and 5 lie just outside the range of 1 to 4 and must give the undefined format
    // instead of throwing.
    for (const auto& [bytes, rgba, bgra] : cases) {
        EXPECT_EQ(my_vulkan::format_for_bytes_per_pixel(bytes, channel_order_t::rgba), rgba) << bytes;
        EXPECT_EQ(my_vulkan::format_for_bytes_per_pixel(bytes, channel_order_t::bgra), bgra) << bytes;
        // The chosen format holds the pixel it was chosen for.
        if (rgba != VK_FORMAT_UNDEFINED) {
            // The guard keeps out the undefined rows: for 5 bytes the undefined format would
            // measure 0, and the round trip would fail.
            EXPECT_EQ(my_vulkan::bytes_per_pixel(rgba), bytes);
        }
    }
}

TEST(Formats, MemoryTypeIsTheFirstAllowedWithEveryFlag) {
    VkPhysicalDeviceMemoryProperties memory{};
    // Entries past this count are not valid types, even though the array is longer.
    memory.memoryTypeCount = 3;
    memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    memory.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    // Bit i of the mask allows type i, so 0b110 rules out type 0. Types 1 and 2 are both
    // host-visible and the lower index wins. The returned flags are all those of the chosen type,
    // so coherent comes back although it was not requested.
    const auto [index, flags] = my_vulkan::findMemoryType(memory, 0b110, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(flags, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // With type 1 masked out, the search moves on to type 2.
    EXPECT_EQ(my_vulkan::findMemoryType(memory, 0b100, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT).first, 2u);
    try {
        // The mask allows types 0 and 2, and neither is coherent. Type 1 is, but the mask bars it,
        // so the search must fail.
        my_vulkan::findMemoryType(memory, 0b101, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to find suitable memory type!");
    }
}

TEST(Formats, ExternalHandleListsKeepTheLayersOrder) {
    using memory_bits = std::vector<VkExternalMemoryHandleTypeFlagBits>;
    // 0x201 is 0x200 + 0x1, and each set bit becomes one list entry.
    EXPECT_EQ(my_vulkan::vk_ext_mem_handle_types_from_vkflag(0x201),
              (memory_bits{VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,
                           VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT}));
    // No flags at all is accepted as input and means an empty list, not an error.
    EXPECT_TRUE(my_vulkan::vk_ext_mem_handle_types_from_vkflag(std::nullopt).empty());
    // Android buffers (0x400) come before host allocations (0x80); unknown bits are dropped.
    EXPECT_EQ(my_vulkan::vk_ext_mem_handle_types_from_vkflag(0x10480),
              (memory_bits{static_cast<VkExternalMemoryHandleTypeFlagBits>(0x400),
                           static_cast<VkExternalMemoryHandleTypeFlagBits>(0x80)}));
    using semaphore_bits = std::vector<VkExternalSemaphoreHandleTypeFlagBits>;
    // The bits are 0x1, 0x10 and 0x40; the first two are listed and 0x40 is dropped without an
    // error.
    EXPECT_EQ(my_vulkan::vk_ext_semaphore_handle_types_from_vkflag(0x11 | 0x40),
              (semaphore_bits{VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT,
                              VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT}));
    EXPECT_TRUE(my_vulkan::vk_ext_semaphore_handle_types_from_vkflag(0).empty());
}

} // namespace
