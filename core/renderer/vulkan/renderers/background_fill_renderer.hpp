#pragma once

// Paints the view's background colour under the composited picture: blended under the
// destination, so it shows only where the picture left alpha below 1.

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "renderer/vulkan/renderers/basic_renderer.hpp"

namespace korvane::vulkan {

struct background_fill_vertex_uniforms_t {
    uint32_t foo = 0; // unread; the block may not be empty
};

struct background_fill_fragment_uniforms_t {
    glm::vec4 color{0.0f};
};

void write_std140(my_vulkan::std140_writer_t& out, const background_fill_vertex_uniforms_t& uniforms);
void write_std140(my_vulkan::std140_writer_t& out, const background_fill_fragment_uniforms_t& uniforms);

class background_fill_renderer_t
    : public my_vulkan::basic_renderer_t<background_fill_vertex_uniforms_t,
                                         background_fill_fragment_uniforms_t, glm::vec2, 0, 0> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);

    background_fill_renderer_t(const my_vulkan::rendering_output_config_t& output,
                               const my_vulkan::basic_renderer_shader_modules_t& modules);

    // Covers the viewport and scissor in force.
    void draw(my_vulkan::command_buffer_t::scope_t& scope, glm::vec3 color);
};

} // namespace korvane::vulkan
