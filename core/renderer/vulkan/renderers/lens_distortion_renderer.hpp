#pragma once

// Fills the viewport with an undistorted picture seen through a zoom lens: the centre magnified,
// the edges compressed. The picture is the used part of a larger buffer.

#include <cstdint>

#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "transforms/zoom_lens.hpp"

namespace korvane::vulkan {

struct lens_distortion_vertex_t {
    glm::vec2 position{0.0f};
    glm::vec2 texcoord{0.0f};
    static std::vector<VkVertexInputAttributeDescription> attributes();
};

struct lens_distortion_vertex_uniforms_t {
    // Drawn the right way up; otherwise y is negated.
    bool flipped = false;
};

struct lens_distortion_fragment_uniforms_t {
    float k1 = 0;
    float k2 = 0;
    float aspect = 1;
    // 1 / the lens's scaling at the corner (1, 1): the corners read the buffer's corners.
    float scaling = 1;
    bool do_smooth = false;
    // The used part of the buffer, as a fraction of its width and height.
    glm::vec2 relative_texture_size{1.0f};
};

void write_std140(my_vulkan::std140_writer_t& out, const lens_distortion_vertex_uniforms_t& uniforms);
void write_std140(my_vulkan::std140_writer_t& out, const lens_distortion_fragment_uniforms_t& uniforms);

// The part of a lens buffer a scene is drawn into: the viewport scaled by the lens's corner
// scaling, stretched to fill the buffer in width or in height. Empty when the scaled viewport is.
struct lens_area_t {
    VkExtent2D area{};
    glm::vec2 relative_texture_size{0.0f};
};
inline constexpr VkExtent2D lens_buffer_extent{8000, 4000};
lens_area_t lens_render_area(glm::vec2 viewport_size, float corner_scaling,
                             VkExtent2D buffer = lens_buffer_extent);

class lens_distortion_renderer_t : public my_vulkan::basic_renderer_t<lens_distortion_vertex_uniforms_t,
                                                                      lens_distortion_fragment_uniforms_t,
                                                                      lens_distortion_vertex_t, 1, 0> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);

    lens_distortion_renderer_t(const my_vulkan::rendering_output_config_t& output,
                               const my_vulkan::basic_renderer_shader_modules_t& modules);

    // Covers the viewport in force with the texture seen through the lens. The texture must stay
    // valid until the frame completes.
    void draw(my_vulkan::command_buffer_t::scope_t& scope, const VkDescriptorImageInfo& texture,
              const ZoomLens& lens, glm::vec2 relative_texture_size, bool do_smooth, bool flipped);
};

} // namespace korvane::vulkan
