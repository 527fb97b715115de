#pragma once

// What the renderer is told about a decoded frame: its textures, colour matrix and range, the
// semaphores a submission reading them waits on and signals, and the owner of what the textures
// refer to; and the decoders' rendering context.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "my_vulkan/sync.hpp"

namespace my_vulkan {
class device_t;
}

namespace korvane {

struct color_transform_t {
    int32_t kind = 0;
    std::vector<float> values;
};

using colorspace_t = int32_t; // 1 means BT.709, any other value BT.601
using colorrange_t = int32_t; // 0 means full range, any other value video range

template <class texture_reference_t> struct generic_color_texture_info_t {
    texture_reference_t main_texture{}; // the RGB image or the luma plane
    // Width and height of main_texture in texels; zero when not known.
    std::array<uint32_t, 2> main_extent{};
    std::optional<color_transform_t> color_transform;
    std::optional<texture_reference_t> aux_texture;  // the second plane, interleaved chroma
    std::optional<texture_reference_t> aux_texture2; // a third plane
    std::optional<std::array<std::byte, 16>> extra;
    colorspace_t colorspace = 0;
    colorrange_t colorrange = 1;
    std::optional<my_vulkan::sync_point_refs_t> sync_points;
    // Keeps the images and their memory alive: a draw holds it until the GPU is done with them.
    std::shared_ptr<const void> keep_alive;
};

template <class texture_reference_t> struct frame_context_t {
    uint64_t word = 0;
    bool flag = false;
    my_vulkan::device_t& device;
};

} // namespace korvane
