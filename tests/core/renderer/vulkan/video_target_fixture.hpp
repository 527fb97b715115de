#pragma once

// An offscreen target of the given size with its drawer, plain bilinear sampling and the video
// texture shaders: what the tests that draw camera video share.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace vulkan_test {

template <uint32_t W, uint32_t H> class video_target_test : public device_test {
protected:
    bilinear_sampler_t sampler{device().get()};
    my_vulkan::command_pool_t pool{device().get(), device().graphics_queue()};
    my_vulkan::helpers::offscreen_render_target_t target{device(), VK_FORMAT_B8G8R8A8_UNORM, {W, H}, true, 1};
    frame_drawer_t drawer{device().get(), VK_FORMAT_B8G8R8A8_UNORM, target.render_target()};
    my_vulkan::basic_renderer_shader_modules_t modules =
        korvane::vulkan::video_texture_renderer_t::load_shaders(device().get());
    idle_guard_t idle{device()};
};

} // namespace vulkan_test
