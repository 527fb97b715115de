#pragma once

// Blends a sub-frame, read as an input attachment, into the target: with alpha blending and an
// opacity of 1 / n the target holds the mean of the n sub-frames composed so far.

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "renderer/vulkan/renderers/basic_renderer.hpp"

namespace korvane::vulkan {

struct blur_compose_vertex_uniforms_t {
    glm::mat4 modelview{1.0f}; // unread; the block may not be empty
};

struct blur_compose_fragment_uniforms_t {
    float opacity = 1;
    // Scales all four channels.
    float fade = 1;
};

void write_std140(my_vulkan::std140_writer_t& out, const blur_compose_vertex_uniforms_t& uniforms);
void write_std140(my_vulkan::std140_writer_t& out, const blur_compose_fragment_uniforms_t& uniforms);

class blur_compose_renderer_t
    : public my_vulkan::basic_renderer_t<blur_compose_vertex_uniforms_t, blur_compose_fragment_uniforms_t,
                                         glm::vec2, 0, 1> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);

    blur_compose_renderer_t(const my_vulkan::rendering_output_config_t& output,
                            my_vulkan::blending_t blending,
                            const my_vulkan::basic_renderer_shader_modules_t& modules);

    // One strip of the vertices reading the input image of the subpass.
    void draw(VkImageView input, VkImageLayout layout, const std::vector<glm::vec2>& vertices,
              const blur_compose_vertex_uniforms_t& vertex, const blur_compose_fragment_uniforms_t& fragment,
              my_vulkan::command_buffer_t::scope_t& scope);
};

} // namespace korvane::vulkan
