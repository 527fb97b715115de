/*
 * Draws a quad over the whole viewport that samples a picture through a zoom lens, and works out
 * how much of the lens buffer that picture occupies. lens_render_area gives the area for the scene
 * and the same area as a fraction of the buffer. That fraction is what draw expects as
 * relative_texture_size; if the two disagree, the quad samples more or less than the scene filled.
 */
#include "renderer/vulkan/renderers/lens_distortion_renderer.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "generated/resources/resources.hpp"

namespace korvane::vulkan {

std::vector<VkVertexInputAttributeDescription> lens_distortion_vertex_t::attributes() {
    return {{0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(lens_distortion_vertex_t, position)},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(lens_distortion_vertex_t, texcoord)}};
}

void write_std140(my_vulkan::std140_writer_t& out, const lens_distortion_vertex_uniforms_t& uniforms) {
    out.write(uniforms.flipped);
}

// do_smooth takes bytes 16 to 19, so relative_texture_size is padded up to 24 and the block ends
// at 32.
void write_std140(my_vulkan::std140_writer_t& out, const lens_distortion_fragment_uniforms_t& uniforms) {
    out.write(uniforms.k1)
        .write(uniforms.k2)
        .write(uniforms.aspect)
        .write(uniforms.scaling)
        .write(uniforms.do_smooth)
        .write(uniforms.relative_texture_size);
}

lens_area_t lens_render_area(glm::vec2 viewport_size, float corner_scaling, VkExtent2D buffer) {
    const float w = std::floor(viewport_size.x * corner_scaling);
    const float h = std::floor(viewport_size.y * corner_scaling);
    // Nothing to draw, and the aspect below would divide by zero.
    if (!(w >= 1.0f) || !(h >= 1.0f) || buffer.width == 0 || buffer.height == 0)
        return {};
    const float full_width = float(buffer.width), full_height = float(buffer.height);
    // Tries the full width first and falls back to the full height. A 1920 x 1080 viewport at
    // scaling 2 in an 8000 x 4000 buffer gives a height of 4500, which is too tall, so the area
    // becomes 7111 x 4000 and the fractions about 0.889 and 1.
    const float height = std::floor(full_width / (w / h) + 0.5f);
    VkExtent2D area{buffer.width, uint32_t(height)};
    if (height > full_height)
        area = {uint32_t(std::floor(full_width / height * full_height + 0.5f)), buffer.height};
    // A very wide viewport can round to no height: 8000 / 20000 is 0.4, which becomes 0.
    if (area.width == 0 || area.height == 0)
        return {};
    return {area, {float(area.width) / full_width, float(area.height) / full_height}};
}

my_vulkan::basic_renderer_shader_modules_t lens_distortion_renderer_t::load_shaders(VkDevice device) {
    return my_vulkan::load_shader_modules(device, resources::get_lens_distortion_vertex_shader(false),
                                          resources::get_lens_distortion_fragment_shader(false));
}

// Blending is off because the quad replaces whatever the viewport held.
lens_distortion_renderer_t::lens_distortion_renderer_t(
    const my_vulkan::rendering_output_config_t& output,
    const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules,
                       {false, my_vulkan::blending_t::none, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}) {}

void lens_distortion_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                                      const VkDescriptorImageInfo& texture, const ZoomLens& lens,
                                      glm::vec2 relative_texture_size, bool do_smooth, bool flipped) {
    static constexpr std::array<lens_distortion_vertex_t, 4> strip{
        {{{-1, -1}, {0, 0}}, {{-1, 1}, {0, 1}}, {{1, -1}, {1, 0}}, {{1, 1}, {1, 1}}}};
    const auto& parameters = lens.lens();
    lens_distortion_fragment_uniforms_t fragment;
    fragment.k1 = parameters.k1;
    fragment.k2 = parameters.k2;
    fragment.aspect = parameters.aspect;
    // The lens's scaling at the corner must not be zero.
    fragment.scaling = 1.0f / lens.scaling({1.0f, 1.0f});
    fragment.do_smooth = do_smooth;
    fragment.relative_texture_size = relative_texture_size;
    auto& set = buffer();
    set.update_texture(0, texture);
    set.update_vertices(strip);
    set.update_uniforms({flipped}, fragment);
    bind(set, scope);
    scope.draw({0, 4}, {0, 1});
}

} // namespace korvane::vulkan
