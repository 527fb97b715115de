#pragma once

// The ballistic arrow: a lit solid ribbon in four triangle strips, drawn with the depth test so
// that it hides its own far side. The strips are uploaded once per change of the arrow and kept
// inside it; a steady frame writes only uniforms.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vulkan/vulkan.h>

#include "renderer/shapes/ballistic_arrow_data.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "utils/locked_object.hpp"

namespace my_vulkan {

template <> struct vertex_attributes_t<korvane::shapes::BallisticArrowData::vertex_t> {
    static std::vector<VkVertexInputAttributeDescription> get();
};

} // namespace my_vulkan

namespace korvane::vulkan {

struct ballistic_arrow_vertex_uniforms_t {
    glm::mat4 transform{1.0f};
    glm::vec3 camera_position{0.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const ballistic_arrow_vertex_uniforms_t& uniforms);

struct ballistic_arrow_fragment_uniforms_t {
    glm::vec3 light_direction{0.0f};
    glm::vec3 ambient_color{0.0f};
    glm::vec3 diffuse_color{0.0f};
    glm::vec3 specular_color{0.0f};
    float shininess = 0;
    float opacity = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const ballistic_arrow_fragment_uniforms_t& uniforms);

// The light every arrow is drawn with: from above, half the colour ambient and half diffuse, a
// broad white highlight, opaque.
ballistic_arrow_fragment_uniforms_t ballistic_arrow_lighting(const glm::vec4& color);

class ballistic_arrow_renderer_t
    : public my_vulkan::basic_renderer_t<ballistic_arrow_vertex_uniforms_t,
                                         ballistic_arrow_fragment_uniforms_t,
                                         shapes::BallisticArrowData::vertex_t, 0, 0> {
public:
    // One strip's buffer as the arrow keeps it; the arrow's buffer is a vector of four.
    struct buffer_t {
        std::shared_ptr<my_vulkan::buffer_t> vertices;
        uint32_t vertex_count = 0;
    };
    using strips_t = std::vector<buffer_t>;

    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    ballistic_arrow_renderer_t(const my_vulkan::rendering_output_config_t& output,
                               const my_vulkan::basic_renderer_shader_modules_t& modules);

    // `transform` maps model coordinates to clip space, the camera position is in model
    // coordinates; the pass needs a depth attachment, cleared by the caller. A cached buffer of
    // another type throws std::bad_any_cast.
    void draw(my_vulkan::command_buffer_t::scope_t& scope,
              const locked_object_t<shapes::BallisticArrowData>& arrow, const glm::mat4& transform,
              const glm::vec3& camera_position);
};

} // namespace korvane::vulkan
