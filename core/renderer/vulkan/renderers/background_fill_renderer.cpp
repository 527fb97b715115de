/*
 * Fills the viewport with one colour by drawing a four-vertex strip over the whole clip-space
 * square. Each draw takes a buffer set from the base renderer, writes vertices and uniforms into
 * it, binds it and then records the draw.
 */
#include "renderer/vulkan/renderers/background_fill_renderer.hpp"

#include <array>

#include "generated/resources/resources.hpp"

namespace korvane::vulkan {

void write_std140(my_vulkan::std140_writer_t& out, const background_fill_vertex_uniforms_t& uniforms) {
    out.write(uniforms.foo);
}

void write_std140(my_vulkan::std140_writer_t& out, const background_fill_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color);
}

my_vulkan::basic_renderer_shader_modules_t background_fill_renderer_t::load_shaders(VkDevice device) {
    return {
        my_vulkan::shader_module_t(device, resources::get_background_fill_renderer_vertex_shader(false)),
        my_vulkan::shader_module_t(device, resources::get_background_fill_renderer_fragment_shader(false))};
}

// No depth test, unlike the arrow renderer.
background_fill_renderer_t::background_fill_renderer_t(
    const my_vulkan::rendering_output_config_t& output,
    const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules,
                       {false, my_vulkan::blending_t::under, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}) {}

void background_fill_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope, glm::vec3 color) {
    // As a strip, the corners form two triangles that share the diagonal from (-1, 1) to (1, -1).
    static constexpr std::array<glm::vec2, 4> strip{{{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}};
    auto& set = buffer();
    set.update_vertices(strip);
    // Alpha 1 makes the fill opaque wherever the picture above leaves room.
    set.update_uniforms({}, {glm::vec4(color, 1.0f)});
    bind(set, scope);
    scope.draw({0, 4}, {0, 1});
}

} // namespace korvane::vulkan
