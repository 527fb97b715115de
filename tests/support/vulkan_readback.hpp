#pragma once

// Drawing into an offscreen target and checking what was read back: frames through the standard
// render pass, pixels compared within a tolerance, and the picture written as a PNG beside the
// test binary when they differ.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>
#include <zlib.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/pipeline.hpp"
#include "support/vulkan_frames.hpp"

namespace vulkan_test {

using bgra_t = std::array<uint8_t, 4>; // in memory order: blue, green, red, alpha

// Writes the image as an 8-bit RGBA PNG.
inline bool write_png(const std::string& path, const my_vulkan::helpers::bgra_image_t& image) {
    std::vector<uint8_t> raw;
    raw.reserve((image.width * 4 + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const uint8_t* row = image.pixels.data() + y * image.row_bytes;
        for (uint32_t x = 0; x < image.width; ++x)
            raw.insert(raw.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]});
    }
    uLongf packed_size = compressBound(raw.size());
    std::vector<uint8_t> packed(packed_size);
    if (compress(packed.data(), &packed_size, raw.data(), raw.size()) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const auto be32 = [&](uint32_t v) {
            file.insert(file.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        };
        be32(static_cast<uint32_t>(data.size()));
        const std::size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        be32(static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
    };
    const auto w = image.width, h = image.height;
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                   uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0});
    chunk("IDAT", packed);
    chunk("IEND", {});
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

// Every pixel within the tolerance of what `expected` gives for it; otherwise the first
// mismatch, and the picture in <test binary dir>/<name>.png.
inline testing::AssertionResult image_matches(const my_vulkan::helpers::bgra_image_t& image,
                                              const std::function<bgra_t(uint32_t x, uint32_t y)>& expected,
                                              int tolerance, const std::string& name) {
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* pixel = image.pixels.data() + y * image.row_bytes + x * 4;
            const auto want = expected(x, y);
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(pixel[c]) - int(want[c])) > tolerance) {
                    const std::string path = std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".png";
                    write_png(path, image);
                    return testing::AssertionFailure()
                           << name << ": pixel (" << x << ", " << y << ") is [" << int(pixel[0]) << ", "
                           << int(pixel[1]) << ", " << int(pixel[2]) << ", " << int(pixel[3])
                           << "], expected [" << int(want[0]) << ", " << int(want[1]) << ", " << int(want[2])
                           << ", " << int(want[3]) << "] within " << tolerance << "; picture in " << path;
                }
        }
    return testing::AssertionSuccess();
}

// What a pixel should be, and whether its centre lies so near a soft edge or a cut that the
// driver may round it either way.
struct expected_pixel_t {
    bgra_t colour{};
    bool near_edge = false;
};

// Every pixel within the tolerance of what `expected` gives, except pixels near an edge, of which
// at most `edge_share` of the covered ones (drawn or expected with some alpha) may differ.
// Otherwise the picture and the reference go to <test binary dir>/<name>.png and
// <name>.reference.png.
inline testing::AssertionResult
image_matches_but_edges(const my_vulkan::helpers::bgra_image_t& image,
                        const std::function<expected_pixel_t(uint32_t x, uint32_t y)>& expected,
                        int tolerance, double edge_share, const std::string& name) {
    my_vulkan::helpers::bgra_image_t reference{
        image.width, image.height, std::size_t(image.width) * 4,
        std::vector<uint8_t>(std::size_t(image.width) * image.height * 4)};
    std::size_t covered = 0, edge_misses = 0;
    std::string first_miss;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* pixel = image.pixels.data() + y * image.row_bytes + x * 4;
            const auto want = expected(x, y);
            std::copy(want.colour.begin(), want.colour.end(),
                      reference.pixels.begin() + (y * image.width + x) * 4);
            if (pixel[3] > 0 || want.colour[3] > 0)
                ++covered;
            bool differs = false;
            for (int c = 0; c < 4; ++c)
                differs = differs || std::abs(int(pixel[c]) - int(want.colour[c])) > tolerance;
            if (!differs)
                continue;
            if (want.near_edge) {
                ++edge_misses;
                continue;
            }
            if (first_miss.empty())
                first_miss = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is [" +
                             std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " +
                             std::to_string(pixel[2]) + ", " + std::to_string(pixel[3]) + "], expected [" +
                             std::to_string(want.colour[0]) + ", " + std::to_string(want.colour[1]) + ", " +
                             std::to_string(want.colour[2]) + ", " + std::to_string(want.colour[3]) + "]";
        }
    const bool too_many_edges = double(edge_misses) > edge_share * double(covered);
    if (first_miss.empty() && !too_many_edges)
        return testing::AssertionSuccess();
    const std::string path = std::string(KORVANE_TEST_BINARY_DIR) + "/" + name;
    write_png(path + ".png", image);
    write_png(path + ".reference.png", reference);
    return testing::AssertionFailure()
           << name << ": "
           << (first_miss.empty() ? "" : first_miss + " within " + std::to_string(tolerance) + "; ")
           << edge_misses << " of " << covered << " covered pixels differ near edges; pictures in " << path
           << "{,.reference}.png";
}

inline testing::AssertionResult image_is(const my_vulkan::helpers::bgra_image_t& image, bgra_t colour,
                                         int tolerance, const std::string& name) {
    return image_matches(
        image, [colour](uint32_t, uint32_t) { return colour; }, tolerance, name);
}

// Records the colour image's move from `layout`, last used at `stage` with `access`, to
// TRANSFER_SRC_OPTIMAL and its copy into the buffer, tightly packed.
inline void record_copy_out(my_vulkan::command_buffer_t::scope_t& scope, my_vulkan::image_t& image,
                            VkImageLayout layout, VkAccessFlags access, VkPipelineStageFlags stage,
                            const my_vulkan::buffer_t& buffer) {
    const auto barrier =
        my_vulkan::image_barrier(image.get(), VK_IMAGE_ASPECT_COLOR_BIT, layout,
                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, access, VK_ACCESS_TRANSFER_READ_BIT);
    scope.pipeline_barrier(stage, VK_PIPELINE_STAGE_TRANSFER_BIT, std::span(&barrier, 1));
    image.copy_to(buffer, scope);
}

// Plain bilinear sampling, so that a texel centre reads exactly that texel: the driver's
// anisotropic filtering blurs across sharp edges even where the footprint is one texel.
struct bilinear_sampler_t {
    bilinear_sampler_t(const bilinear_sampler_t&) = delete;
    bilinear_sampler_t& operator=(const bilinear_sampler_t&) = delete;
    explicit bilinear_sampler_t(VkDevice device) : device(device) {
        VkSamplerCreateInfo create{};
        create.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        create.magFilter = create.minFilter = VK_FILTER_LINEAR;
        create.addressModeU = create.addressModeV = create.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        if (vkCreateSampler(device, &create, nullptr, &sampler) != VK_SUCCESS)
            throw std::runtime_error("no sampler");
    }
    ~bilinear_sampler_t() { vkDestroySampler(device, sampler, nullptr); }
    VkDevice device;
    VkSampler sampler = VK_NULL_HANDLE;
};

} // namespace vulkan_test
