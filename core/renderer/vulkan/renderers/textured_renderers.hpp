#pragma once

// The renderers that draw from one sampled texture (binding 2): images as a textured strip, and
// text from the distance-field atlas of a DistanceFieldFont as indexed glyph quads.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/image.hpp"
#include "renderer/font/distance_field_font.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"

namespace my_vulkan {

template <> struct vertex_attributes_t<korvane::DistanceFieldFont::vertex_t> {
    static std::vector<VkVertexInputAttributeDescription> get();
};

} // namespace my_vulkan

namespace korvane::vulkan {

struct image_renderer_vertex_t {
    glm::vec2 vert_position{0.0f};
    glm::vec2 vert_texcoord{0.0f};
    static std::vector<VkVertexInputAttributeDescription> attributes();
};
struct image_renderer_vertex_uniforms_t {
    glm::mat4 modelview{1.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const image_renderer_vertex_uniforms_t& uniforms);
struct image_renderer_fragment_uniforms_t {
    float opacity = 1;
    // Scales all four channels, the alpha too.
    float fade = 1;
    // False swaps red and blue of what the texture gives.
    bool is_bgr = false;
};
void write_std140(my_vulkan::std140_writer_t& out, const image_renderer_fragment_uniforms_t& uniforms);

class image_renderer_t
    : public my_vulkan::basic_renderer_t<image_renderer_vertex_uniforms_t, image_renderer_fragment_uniforms_t,
                                         image_renderer_vertex_t, 1, 0> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    image_renderer_t(const my_vulkan::rendering_output_config_t& output, my_vulkan::blending_t blending,
                     const my_vulkan::basic_renderer_shader_modules_t& modules);

    // One strip of the vertices with the image as its texture. The image must stay valid until
    // the frame completes: `keep_alive`, when given, is held by the set until its phase comes
    // round again. Fewer than three vertices record nothing.
    void draw(const VkDescriptorImageInfo& image, std::vector<image_renderer_vertex_t> vertices,
              const image_renderer_vertex_uniforms_t& vertex,
              const image_renderer_fragment_uniforms_t& fragment, my_vulkan::command_buffer_t::scope_t& scope,
              std::shared_ptr<const void> keep_alive = {});
};

struct df_font_vertex_uniforms_t {
    glm::mat4 transform{1.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const df_font_vertex_uniforms_t& uniforms);
struct df_font_fragment_uniforms_t {
    glm::vec4 color{1.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const df_font_fragment_uniforms_t& uniforms);

class df_font_renderer_t
    : public my_vulkan::basic_renderer_t<df_font_vertex_uniforms_t, df_font_fragment_uniforms_t,
                                         DistanceFieldFont::vertex_t, 1, 0> {
public:
    // The GPU copy of the atlas, uploaded once.
    struct texture_t {
        texture_t(my_vulkan::device_t& device, VkExtent2D extent, unsigned long bytes_per_texel,
                  const uint8_t* texels);
        VkDescriptorImageInfo descriptor() const;

        my_vulkan::image_t image;
        my_vulkan::image_view_t view;
        my_vulkan::texture_sampler_t sampler;
    };

    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    df_font_renderer_t(const my_vulkan::rendering_output_config_t& output,
                       std::shared_ptr<const DistanceFieldFont> font,
                       const my_vulkan::basic_renderer_shader_modules_t& modules);

    // One text laid out in normalised viewport coordinates (see DistanceFieldFont::calc_transform).
    void draw(my_vulkan::command_buffer_t::scope_t& scope, std::string_view text, const glm::vec4& color,
              const glm::vec2& position, float size, float aspect, bool centered);
    // Glyph quads the caller laid out; nothing is recorded without quads.
    void draw(my_vulkan::command_buffer_t::scope_t& scope, const DistanceFieldFont::vertices_t& vertices,
              const glm::vec4& color, const glm::mat4& transform);

    const DistanceFieldFont& font() const { return *_font; }
    const texture_t& atlas() const { return _atlas; }

private:
    std::shared_ptr<const DistanceFieldFont> _font;
    texture_t _atlas;
    // Reused by every text drawn from a string.
    DistanceFieldFont::vertices_t _layout;
};

} // namespace korvane::vulkan
