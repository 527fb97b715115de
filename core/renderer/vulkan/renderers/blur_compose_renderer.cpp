/*
 * Records one blended strip per draw call: a free resource set is claimed from the base, filled
 * with vertices, uniforms and the input view, then bound and drawn, while the rest hands shaders
 * and pipeline settings to that base.
 */
#include "renderer/vulkan/renderers/blur_compose_renderer.hpp"

#include "generated/resources/resources.hpp"

namespace korvane::vulkan {

void write_std140(my_vulkan::std140_writer_t& out, const blur_compose_vertex_uniforms_t& uniforms) {
    out.write(uniforms.modelview);
}

void write_std140(my_vulkan::std140_writer_t& out, const blur_compose_fragment_uniforms_t& uniforms) {
    // Under std140 the two floats sit at offsets 0 and 4, so this order has to match the shader's
    // block.
    out.write(uniforms.opacity).write(uniforms.fade);
}

my_vulkan::basic_renderer_shader_modules_t blur_compose_renderer_t::load_shaders(VkDevice device) {
    return my_vulkan::load_shader_modules(device, resources::get_blur_compose_vertex_shader(false),
                                          resources::get_blur_compose_fragment_shader(false));
}

blur_compose_renderer_t::blur_compose_renderer_t(const my_vulkan::rendering_output_config_t& output,
                                                 my_vulkan::blending_t blending,
                                                 const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules, {false, blending, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}) {}

void blur_compose_renderer_t::draw(VkImageView input, VkImageLayout layout,
                                   const std::vector<glm::vec2>& vertices,
                                   const blur_compose_vertex_uniforms_t& vertex,
                                   const blur_compose_fragment_uniforms_t& fragment,
                                   my_vulkan::command_buffer_t::scope_t& scope) {
    // The set counts as free until it is bound, so another buffer() call before bind would return
    // this same one; it is filled first because a bound descriptor set may not be rewritten.
    auto& set = buffer();
    set.update_vertices(vertices);
    set.update_uniforms(vertex, fragment);
    set.update_input_attachment(0, input, layout);
    bind(set, scope);
    scope.draw({0, static_cast<uint32_t>(vertices.size())}, {0, 1});
}

} // namespace korvane::vulkan
