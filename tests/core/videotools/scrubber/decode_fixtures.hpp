/*
 * Supplies decoder tests with input and with ways to judge the output. Encoded files are read
 * whole into bytes, and pixel buffers are filled from a callback that sees plane, byte and row.
 * The fixture class ties contexts and texture caches to the test's Vulkan device and reads a
 * frame's planes back, so that psnr can compare the picture with expected pixels.
 */
#pragma once

// The decoder fixtures written at build time, hand-made pixel buffers and frames read back.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/video_toolbox/pixel_buffer.hpp"
#include "support/texture_readback.hpp"
#include "support/vulkan_fixture.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

namespace decode_test {

inline constexpr std::uint32_t fixture_width = 120;
inline constexpr std::uint32_t fixture_height = 68;
inline constexpr int fixture_frames = 30;

inline std::string fixture_path(const std::string& name) {
#ifdef DECODE_FIXTURES_IN_PARENT
    return std::string(KORVANE_TEST_BINARY_DIR) + "/../decode_fixtures/" + name;
#else
    return std::string(KORVANE_TEST_BINARY_DIR) + "/decode_fixtures/" + name;
#endif
}

// Binary mode keeps the bytes free of newline translation. A missing file throws with its name,
// while an empty one gives an empty vector.
inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream file(fixture_path(name), std::ios::binary);
    if (!file)
        throw std::runtime_error("no fixture " + name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A buffer of the format whose every plane byte is `fill(plane, x_byte, y)`.
template <class F>
korvane::pixel_buffer_guard_t make_pixel_buffer(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t format, F fill) {
    platform::video::pixel_buffer_t* created = nullptr;
    if (platform::video::pixel_buffer_create(width, height, format, nullptr, &created) != 0)
        throw std::runtime_error("pixel buffer creation");
    korvane::pixel_buffer_guard_t guard(created, false);
    for (std::size_t p = 0; p < created->plane_count(); ++p) {
        auto* plane = created->mutable_plane(p);
        // Rows are walked over their full stride, padding included, and x counts bytes rather than
        // pixels: in a BGRA plane, pixel 3 is x 12 to 15. Height and stride are taken from each
        // plane separately.
        for (std::uint32_t y = 0; y < plane->height; ++y)
            for (std::size_t x = 0; x < plane->bytes_per_row; ++x)
                plane->base[y * plane->bytes_per_row + x] = fill(p, x, y);
    }
    return guard;
}

// Peak signal-to-noise ratio of the colour channels of two BGRA pictures; infinite when equal.
inline double psnr(const my_vulkan::helpers::bgra_image_t& image, const std::uint8_t* expected) {
    double squared = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The image may have padded rows, hence row_bytes, whereas the expected pixels
                // must be packed at four bytes each with no gap between rows.
                const double d = double(image.pixels[y * image.row_bytes + x * 4 + c]) -
                                 double(expected[(std::size_t{y} * image.width + x) * 4 + c]);
                squared += d * d;
                ++count;
            }
    // Avoids dividing by a zero error, and also covers a picture without pixels, where count is
    // zero.
    if (squared == 0)
        return INFINITY;
    // If every channel is off by 5, the mean square is 25 and the result is 10 * log10(65025 /
    // 25), about 34.2 dB.
    return 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

class device_test : public vulkan_test::device_test {
protected:
    korvane::vulkan_frame_context_t context() { return {0, true, device()}; }
    // A decoder's frame maker as the players make it: textures made on the decoder's thread.
    std::shared_ptr<korvane::core_video_texture_cache_t> texture_cache() {
        return korvane::core_video_texture_cache_t::make(context(), true);
    }
    // The frame must already have its colour texture, as the pointer is used directly. The plane
    // number selects both descriptor and extent, so a smaller chroma plane is read at its own
    // size.
    my_vulkan::helpers::bgra_image_t read_plane(const korvane::core_video_scrubber_frame_t& frame,
                                                std::size_t plane = 0) {
        const auto* texture = frame.color_texture();
        return vulkan_test::read_texture(device(), texture->plane_descriptor(plane),
                                         texture->plane_extent(plane));
    }
};

} // namespace decode_test
