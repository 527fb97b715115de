/*
 * Uploads generated byte patterns into textures, draws each texture to a target of its own size
 * and compares the picture read back with the colours the source bytes should give. Pixels pass
 * from the vector through a staging buffer into the image, and the boolean given to upload()
 * decides whether that buffer stays for the next call. The cases vary bytes per pixel and row
 * pitch, because these decide where a texel starts and which channel each byte reaches.
 */
#include "my_vulkan/helpers/texture_image.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/texture_readback.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using my_vulkan::helpers::texture_image_t;
using vulkan_test::bgra_t;

class texture_test : public vulkan_test::device_test {
protected:
    // Samples the texture over a target of its own size and reads the picture back.
    my_vulkan::helpers::bgra_image_t draw(const texture_image_t& texture) {
        return vulkan_test::read_texture(device(), texture.descriptor(), texture.extent());
    }

    // Built after the base class but before SetUp() runs, so device() must already work once the
    // base constructor has finished.
    my_vulkan::command_pool_t pool{device().get(), device().transfer_queue()};
};

TEST_F(texture_test, SizesOfAFullHdFrame) {
    texture_image_t texture(device(), {1920, 1080}, 4, 7680);
    EXPECT_EQ(texture.format(), VK_FORMAT_B8G8R8A8_UNORM);
    // 7680 bytes per row at 4 bytes per texel give 1920 texels, and 1080 such rows take 8294400
    // bytes.
    EXPECT_EQ(texture.default_row_length(), 1920u);
    EXPECT_EQ(texture.staging_size(), 8294400u);
    // The order matters: the staging buffer is made on demand, so staging_buffer() on the next
    // line would make this check fail if it came first.
    EXPECT_FALSE(texture.has_staging_buffer());
    EXPECT_EQ(texture.staging_buffer().size(), 8294400u);
    EXPECT_THROW(texture_image_t(device(), {4, 4}, 0, 0), std::runtime_error);
}

TEST_F(texture_test, UploadedPatternSamplesBack) {
    texture_image_t texture(device(), {8, 4}, 4, 32);
    std::vector<uint8_t> pixels(8 * 4 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    texture.upload(pool, pixels.data(), pixels.size(), false);
    EXPECT_FALSE(texture.has_staging_buffer());
    const auto image = draw(texture);
    EXPECT_TRUE(vulkan_test::image_matches(
        image,
        [&](uint32_t x, uint32_t y) {
            // Rows are packed at 8 texels: texel (2, 1) starts at byte (1 * 8 + 2) * 4 = 40, which
            // holds 40 * 7 + 3 = 283 cut to 27.
            const uint8_t* p = &pixels[(y * 8 + x) * 4];
            return bgra_t{p[0], p[1], p[2], p[3]};
        },
        1, "texture_bgra_pattern"));
}

TEST_F(texture_test, PaddedRowsSkipTheirTail) {
    constexpr uint32_t width = 1920;
    constexpr std::size_t row_bytes = 4096;
    texture_image_t texture(device(), {width, 2}, 1, row_bytes);
    EXPECT_EQ(texture.default_row_length(), 4096u);
    // The filler 0xee is 238 and the pattern stays below 200, so a padding byte that reached the
    // picture would stand out. The second row is shifted by 101, which also exposes mixed-up rows.
    std::vector<uint8_t> pixels(row_bytes * 2, 0xee);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * row_bytes + x] = static_cast<uint8_t>((x + 101 * y) % 200);
    texture.upload(pool, pixels.data(), pixels.size(), true, row_bytes);
    EXPECT_TRUE(texture.has_staging_buffer());
    const auto image = draw(texture);
    EXPECT_TRUE(vulkan_test::image_matches(
        image,
        [&](uint32_t x, uint32_t y) {
            // A one-byte texel lands in red; blue and green read as 0 and alpha as full.
            return bgra_t{0, 0, pixels[y * row_bytes + x], 255};
        },
        1, "texture_padded_rows"));
}

TEST_F(texture_test, ThreeBytePixelsAndRepeatedUploads) {
    texture_image_t texture(device(), {4, 2}, 3, 12);
    std::vector<uint8_t> pixels(4 * 2 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(20 + i * 9);
    // A kept staging buffer is reused; the second upload changes the layout back and forth.
    texture.upload(pool, std::vector<uint8_t>(pixels.size(), 0x40).data(), pixels.size(), true);
    const VkBuffer staging = texture.staging_buffer().get();
    texture.upload(pool, pixels.data(), pixels.size(), true);
    EXPECT_EQ(texture.staging_buffer().get(), staging);
    const auto image = draw(texture);
    EXPECT_TRUE(vulkan_test::image_matches(
        image,
        [&](uint32_t x, uint32_t y) {
            // The source order is red, green, blue while the picture is blue first. Texel (1, 0)
            // has the bytes 47, 56, 65 and must read back as 65, 56, 47.
            const uint8_t* p = &pixels[(y * 4 + x) * 3];
            return bgra_t{p[2], p[1], p[0], 255};
        },
        1, "texture_rgb"));
}

TEST_F(texture_test, FewerBytesThanTheRowsNeedAreRefused) {
    texture_image_t texture(device(), {4, 2}, 4, 16);
    // Two rows of 16 bytes need 32, so this is one byte short.
    std::vector<uint8_t> pixels(31);
    try {
        texture.upload(pool, pixels.data(), pixels.size(), false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "texture upload: 31 bytes given, 32 needed");
    }
    // The claimed 64 bytes would cover two rows of 32 or of 8, so it is the pitch that is refused
    // for a texture made with 16. The vector really holds 31 bytes, so the throw must come before
    // any copying.
    EXPECT_THROW(texture.upload(pool, pixels.data(), 64, false, 32), std::runtime_error);
    EXPECT_THROW(texture.upload(pool, pixels.data(), 64, false, 8), std::runtime_error);
    // The layout is still the initial one, so no refused upload got as far as changing the image.
    EXPECT_EQ(texture.image().layout(), VK_IMAGE_LAYOUT_UNDEFINED);
}

} // namespace
