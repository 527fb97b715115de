#pragma once

// The colour calibration's modes as small textures, built when a camera's calibration changes:
// the mesh shaders look a colour up in place of evaluating the mode's curves at every fragment and
// smoothing tap. The lookup mode's entries live here too, out of the uniform block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/sync.hpp"

namespace korvane::vulkan {

struct video_texture_fragment_uniforms_t;

// Steps of a per-channel table over 0..1, and of each side of the RGB lattice; the shaders know
// the same numbers.
inline constexpr uint32_t channel_table_steps = 4096;
inline constexpr uint32_t lattice_steps = 33;

// A table's texels, row after row: RGBA half floats, or one single float each.
struct colour_table_texels_t {
    uint32_t width = 0;
    uint32_t height = 0;
    bool single_channel = false;
    std::vector<uint16_t> texels;
    std::vector<float> channel;
};

// The table of the block's correction mode: the lookup mode's 256 entries in 0..1, a row per
// channel of single floats (the software rasteriser gathers those, but loads a wider texel lane by
// lane); with `curves`, for the log-Y mode Y's curve and for the log-RGB mode a row per channel's
// curve over channel_table_steps, single floats likewise, for the Lab mode the linear RGB before encoding
// over a lattice of RGB (blue's slices side by side). Empty for a mode without one.
std::optional<colour_table_texels_t> colour_table_texels(const video_texture_fragment_uniforms_t& block,
                                                         bool curves);

// Tables made on the device as calibrations come: a new one is copied by a submission of its own
// on the graphics queue, ahead of the frame that samples it and waited for by nobody, so a
// calibration shows on the frame it arrives in without a pause. The frame must go to the same
// queue.
class colour_tables_t {
public:
    explicit colour_tables_t(my_vulkan::device_t& device);
    // Waits for the copies still running.
    ~colour_tables_t();
    colour_tables_t(const colour_tables_t&) = delete;
    colour_tables_t& operator=(const colour_tables_t&) = delete;

    // The block's table through the sampler, or nothing for a mode without one.
    std::optional<VkDescriptorImageInfo> table_for(const video_texture_fragment_uniforms_t& block,
                                                   bool curves, VkSampler sampler);
    // Tables made so far; draws of an unchanged calibration make none.
    std::size_t tables_made() const { return _made; }

private:
    struct table_t {
        int32_t mode = 0;
        bool curves = false;
        glm::vec3 alpha{0.0f};
        glm::vec3 beta{0.0f};
        std::array<float, 768> lookups{};
        std::size_t last_draw = 0;
        std::unique_ptr<my_vulkan::image_t> image;
        std::unique_ptr<my_vulkan::image_view_t> view;
        // Until the copy is done.
        std::unique_ptr<my_vulkan::buffer_t> staging;
        std::unique_ptr<my_vulkan::command_buffer_t> commands;
        std::unique_ptr<my_vulkan::fence_t> copied;
    };

    table_t make(const video_texture_fragment_uniforms_t& block, bool curves,
                 const colour_table_texels_t& texels);
    void release_finished_copies();

    my_vulkan::device_t* _device;
    my_vulkan::command_pool_t _pool;
    // Destroyed before the pool: their command buffers return to it.
    std::vector<table_t> _tables;
    std::size_t _draws = 0;
    std::size_t _made = 0;
};

} // namespace korvane::vulkan
