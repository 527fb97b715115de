/*
 * Draws images and distance-field text through two renderers that share one pattern: take a buffer
 * set from the base class, fill its vertices, uniforms and texture, bind it, then record the draw.
 * Image draws get their texture from the caller; text draws sample an atlas that the font renderer
 * uploads in its constructor. Text given as a string is first laid out by the font, then goes
 * through the same path as quads the caller laid out. The attribute lists and uniform writers fix
 * the data layout the shaders read.
 */
#include "renderer/vulkan/renderers/textured_renderers.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "generated/resources/resources.hpp"
#include "my_vulkan/commands.hpp"
#include "my_vulkan/formats.hpp"

namespace my_vulkan {

std::vector<VkVertexInputAttributeDescription>
vertex_attributes_t<korvane::DistanceFieldFont::vertex_t>::get() {
    using vertex_t = korvane::DistanceFieldFont::vertex_t;
    // Each entry is location, binding, format and offset. The offsets follow the struct if its
    // fields move, but the formats do not follow a change of type: two floats for position and
    // texcoord, four for color.
    return {{0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(vertex_t, position)},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(vertex_t, texcoord)},
            {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(vertex_t, color)}};
}

} // namespace my_vulkan

namespace korvane::vulkan {

std::vector<VkVertexInputAttributeDescription> image_renderer_vertex_t::attributes() {
    return {{0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(image_renderer_vertex_t, vert_position)},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(image_renderer_vertex_t, vert_texcoord)}};
}

void write_std140(my_vulkan::std140_writer_t& out, const image_renderer_vertex_uniforms_t& uniforms) {
    out.write(uniforms.modelview);
}

void write_std140(my_vulkan::std140_writer_t& out, const image_renderer_fragment_uniforms_t& uniforms) {
    // The block carries no names, so this order must match the shader's. Under std140 the three
    // scalars lie at offsets 0, 4 and 8.
    out.write(uniforms.opacity).write(uniforms.fade).write(uniforms.is_bgr);
}

my_vulkan::basic_renderer_shader_modules_t image_renderer_t::load_shaders(VkDevice device) {
    return my_vulkan::load_shader_modules(device, resources::get_image_renderer_vertex_shader(false),
                                          resources::get_image_renderer_fragment_shader(false));
}

// As a strip, n vertices give n - 2 triangles, so an image quad needs four vertices and no
// indices.
image_renderer_t::image_renderer_t(const my_vulkan::rendering_output_config_t& output,
                                   my_vulkan::blending_t blending,
                                   const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules, {false, blending, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}) {}

void image_renderer_t::draw(const VkDescriptorImageInfo& image, std::vector<image_renderer_vertex_t> vertices,
                            const image_renderer_vertex_uniforms_t& vertex,
                            const image_renderer_fragment_uniforms_t& fragment,
                            my_vulkan::command_buffer_t::scope_t& scope,
                            std::shared_ptr<const void> keep_alive) {
    if (vertices.size() < 3)
        return;
    auto& set = buffer();
    set.update_vertices(vertices);
    set.update_uniforms(vertex, fragment);
    set.update_texture(0, image);
    bind(set, scope);
    // Assigned on each recorded draw, so an empty pointer also releases what this set held from
    // its earlier use.
    set.keep_alive = std::move(keep_alive);
    scope.draw({0, static_cast<uint32_t>(vertices.size())}, {0, 1});
}

void write_std140(my_vulkan::std140_writer_t& out, const df_font_vertex_uniforms_t& uniforms) {
    out.write(uniforms.transform);
}

void write_std140(my_vulkan::std140_writer_t& out, const df_font_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color);
}

namespace {

VkFormat atlas_format(unsigned long bytes_per_texel) {
    // The range is checked before the cast: with a 64-bit unsigned long, 4294967297 would narrow
    // to 1 and pass for a valid size. A size within 1 to 4 that the lookup has no format for ends
    // in the same exception.
    const VkFormat format =
        bytes_per_texel >= 1 && bytes_per_texel <= 4
            ? my_vulkan::format_for_bytes_per_pixel(static_cast<uint32_t>(bytes_per_texel),
                                                    my_vulkan::channel_order_t::rgba)
            : VK_FORMAT_UNDEFINED;
    if (format == VK_FORMAT_UNDEFINED)
        throw std::invalid_argument("font atlas: no texture format of " + std::to_string(bytes_per_texel) +
                                    " bytes per texel");
    return format;
}

} // namespace

// The view is made from the image, so the image must stay declared before it. An unsupported texel
// size throws before any image is created.
df_font_renderer_t::texture_t::texture_t(my_vulkan::device_t& device, VkExtent2D extent,
                                         unsigned long bytes_per_texel, const uint8_t* texels)
    : image(device, {extent.width, extent.height, 1}, atlas_format(bytes_per_texel),
            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT),
      view(image.view(VK_IMAGE_ASPECT_COLOR_BIT)),
      // Plain bilinear: the atlas has no mip levels to filter between, and anisotropic taps on
      // the software driver blur the distances and so soften every outline.
      sampler(device, my_vulkan::texture_sampler_t::filter_mode_t::linear, false) {
    my_vulkan::command_pool_t pool(device.get(), device.transfer_queue());
    // Widening the first factor keeps the product out of 32 bits, where 65536 by 65536 would wrap
    // to 0. The texels must hold this many bytes: 1048576 for 512 by 512 at 4 bytes.
    image.load_pixels(pool, texels, std::size_t(extent.width) * extent.height * bytes_per_texel);
}

// The handles are borrowed, so the result is usable only while this texture lives.
VkDescriptorImageInfo df_font_renderer_t::texture_t::descriptor() const {
    return {sampler.get(), view.get(), image.layout()};
}

my_vulkan::basic_renderer_shader_modules_t df_font_renderer_t::load_shaders(VkDevice device) {
    return my_vulkan::load_shader_modules(device, resources::get_df_font_renderer_vertex_shader(false),
                                          resources::get_df_font_renderer_fragment_shader(false));
}

namespace {

// The font's depth serves as the bytes per texel, so a font with a depth outside 1 to 4 makes the
// renderer's constructor throw.
df_font_renderer_t::texture_t upload_atlas(my_vulkan::device_t& device, const DistanceFieldFont& font) {
    const auto [width, height] = font.texture_size();
    return {device, {width, height}, font.depth(), font.texture_data().data()};
}

} // namespace

// The atlas is read through the member because the parameter has already been moved from; this
// relies on _font being declared before _atlas. The font must not be null.
df_font_renderer_t::df_font_renderer_t(const my_vulkan::rendering_output_config_t& output,
                                       std::shared_ptr<const DistanceFieldFont> font,
                                       const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules,
                       {false, my_vulkan::blending_t::alpha, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST}),
      _font(std::move(font)), _atlas(upload_atlas(*output.device, *_font)) {}

void df_font_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope, std::string_view text,
                              const glm::vec4& color, const glm::vec2& position, float size, float aspect,
                              bool centered) {
    // The layout goes into a shared member, so two threads must not draw strings through one
    // renderer at the same time.
    _font->calc_vertices(text, {}, _layout);
    if (_layout.indices.empty())
        return;
    draw(scope, _layout, color, _font->calc_transform(text, position, size, aspect, centered));
}

void df_font_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                              const DistanceFieldFont::vertices_t& vertices, const glm::vec4& color,
                              const glm::mat4& transform) {
    if (vertices.vertices.empty() || vertices.indices.empty())
        return;
    auto& set = buffer();
    set.update_vertices(vertices.vertices);
    set.update_indices(vertices.indices);
    set.update_uniforms({transform}, {color});
    // No keep_alive is set for the atlas: it belongs to the renderer, which must therefore outlive
    // the frames that sample it.
    set.update_texture(0, _atlas.descriptor());
    bind(set, scope);
    // The count is of indices, not vertices: in a triangle list, a quad of two triangles takes
    // six, so five glyphs draw 30.
    scope.draw_indexed({0, static_cast<uint32_t>(vertices.indices.size())}, 0, {0, 1});
}

} // namespace korvane::vulkan
