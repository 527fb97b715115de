/*
 * Checks the text that probe makes of a three-plane colour texture: a plane without a view prints
 * 0x0, a set one its handle in hexadecimal, and filling the planes leaves colorrange at 1 and
 * colorspace at 0.
 */
#include "renderer/texture_probe.hpp"

#include <gtest/gtest.h>

namespace {

VkImageView view(uintptr_t value) {
    // No device is made in this test; the handles serve as numbers to print.
    return reinterpret_cast<VkImageView>(value);
}

TEST(TextureProbe, NamesEachPlanesView) {
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> textures;
    textures.main_texture.imageView = view(0x1a);
    EXPECT_EQ(korvane::probe(textures),
              "{main_texture.imageView=0x1a, aux_texture.imageView=0x0, aux_texture2.imageView=0x0}");
    textures.aux_texture = VkDescriptorImageInfo{VK_NULL_HANDLE, view(0x2b), VK_IMAGE_LAYOUT_UNDEFINED};
    textures.aux_texture2 = VkDescriptorImageInfo{VK_NULL_HANDLE, view(0x3c), VK_IMAGE_LAYOUT_UNDEFINED};
    EXPECT_EQ(korvane::probe(textures),
              "{main_texture.imageView=0x1a, aux_texture.imageView=0x2b, aux_texture2.imageView=0x3c}");
    EXPECT_EQ(textures.colorrange, 1);
    EXPECT_EQ(textures.colorspace, 0);
}

} // namespace
