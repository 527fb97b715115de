#pragma once

// The flat annotations: each is a few vertices covering the shape, and the fragment stage decides
// coverage and colour from a per-vertex shape coordinate (distance fields with a soft edge). All
// blend by alpha without depth; vertex positions are in the shape's own coordinates and the
// transform maps them to clip space.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "renderer/shapes/arrow_data.hpp"
#include "renderer/shapes/box.hpp"
#include "renderer/shapes/circle_data.hpp"
#include "renderer/shapes/player_marker_data.hpp"
#include "renderer/shapes/polygon_data.hpp"
#include "renderer/shapes/polyline.hpp"
#include "renderer/shapes/rectangle_data.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "utils/locked_object.hpp"

namespace my_vulkan {

template <> struct vertex_attributes_t<korvane::shapes::Polyline::Vertex> {
    static std::vector<VkVertexInputAttributeDescription> get();
};

} // namespace my_vulkan

namespace korvane::vulkan {

// The vertex stage of every flat shape reads only its transform.
struct transform_uniforms_t {
    glm::mat4 transform{1.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const transform_uniforms_t& uniforms);

// A position and the shape coordinate the fragment stage measures in.
struct shape_vertex_t {
    glm::vec2 position{0.0f};
    glm::vec2 shape{0.0f};
    static std::vector<VkVertexInputAttributeDescription> attributes();
};

using arrow_vertex_t = shape_vertex_t;
using arrow_vertex_uniforms_t = transform_uniforms_t;
struct arrow_fragment_uniforms_t {
    glm::vec4 color{0.0f};
    float arrow_width = 0;
    float arrow_length = 0;
    float head = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const arrow_fragment_uniforms_t& uniforms);

using player_marker_vertex_t = shape_vertex_t;
using player_marker_vertex_uniforms_t = transform_uniforms_t;
struct player_marker_fragment_uniforms_t {
    float phase = 0;
    // The marker's centre in normalised device coordinates, y not yet turned.
    glm::vec2 viewport_center{0.0f};
    glm::vec4 primary_color{0.0f};
    glm::vec4 secondary_color{0.0f};
    float cutout = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const player_marker_fragment_uniforms_t& uniforms);

using rectangle_vertex_t = shape_vertex_t;
using rectangle_vertex_uniforms_t = transform_uniforms_t;
struct rectangle_fragment_uniforms_t {
    glm::vec4 color{0.0f};
    int32_t fill_style = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const rectangle_fragment_uniforms_t& uniforms);

using circle_vertex_uniforms_t = transform_uniforms_t;
struct circle_fragment_uniforms_t {
    glm::vec4 color{0.0f};
    int32_t fill_style = 0;
    float line_width = 0;
    // Radians, measured from the rim point's direction.
    float start_angle = 0;
    float end_angle = 0;
    glm::vec2 from{0.0f};
    glm::vec2 to{0.0f};
    float feather = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const circle_fragment_uniforms_t& uniforms);

using box_vertex_uniforms_t = transform_uniforms_t;
struct box_fragment_uniforms_t {
    glm::vec4 color{0.0f};
    glm::vec2 triangle_corner0{0.0f};
    glm::vec2 triangle_corner1{0.0f};
    glm::vec2 triangle_corner2{0.0f};
    glm::vec2 box_center{0.0f};
    glm::vec2 box_size{0.0f};
    float box_corner_radius = 0;
    float feather = 0;
    bool have_triangle = false;
};
void write_std140(my_vulkan::std140_writer_t& out, const box_fragment_uniforms_t& uniforms);

using polyline_vertex_uniforms_t = transform_uniforms_t;
struct polyline_fragment_uniforms_t {
    glm::vec2 feather{0.0f};
    glm::vec4 color{0.0f};
    float the_length = 0;
};
void write_std140(my_vulkan::std140_writer_t& out, const polyline_fragment_uniforms_t& uniforms);

using polygon_vertex_uniforms_t = transform_uniforms_t;
struct polygon_fragment_uniforms_t {
    glm::vec4 color{0.0f};
};
void write_std140(my_vulkan::std140_writer_t& out, const polygon_fragment_uniforms_t& uniforms);

// Shapes smaller than this show nothing, and their formulas would divide by zero.
inline constexpr float degenerate_extent = 1e-6f;

// What the arrow's draw submits: the strip and the fragment block; nothing when it has no length.
struct arrow_geometry_t {
    std::array<arrow_vertex_t, 4> strip;
    arrow_fragment_uniforms_t fragment;
};
std::optional<arrow_geometry_t> arrow_geometry(const shapes::ArrowData& arrow);

// The circle's covering square; nothing when it has no radius.
std::optional<std::array<glm::vec2, 4>> circle_strip(const shapes::CircleData& circle);
circle_fragment_uniforms_t circle_uniforms(const shapes::CircleData& circle);

// The label box's pointer triangle and its covering strip; nothing when the box has no area.
struct box_geometry_t {
    std::array<glm::vec2, 4> strip;
    box_fragment_uniforms_t fragment;
};
std::optional<box_geometry_t> box_geometry(const shapes::Box& box);

// Every flat shape blends by alpha without depth; all but the polygon are triangle strips.
template <class VU, class FU, class V, VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP>
class flat_shape_renderer_t : public my_vulkan::basic_renderer_t<VU, FU, V, 0, 0> {
public:
    flat_shape_renderer_t(const my_vulkan::rendering_output_config_t& output,
                          const my_vulkan::basic_renderer_shader_modules_t& modules)
        : my_vulkan::basic_renderer_t<VU, FU, V, 0, 0>(output, modules,
                                                       {false, my_vulkan::blending_t::alpha, topology}) {}
};

class arrow_renderer_t
    : public flat_shape_renderer_t<arrow_vertex_uniforms_t, arrow_fragment_uniforms_t, arrow_vertex_t> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    void draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::ArrowData& arrow,
              const glm::mat4& transform);
};

class player_marker_renderer_t
    : public flat_shape_renderer_t<player_marker_vertex_uniforms_t, player_marker_fragment_uniforms_t,
                                   player_marker_vertex_t> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    // A ring of half-side `size` around the marker; a phase step of 1 turns its sector once round,
    // and cutout 1 opens the widest gap at the top. The fourth float has no effect.
    void draw(my_vulkan::command_buffer_t::scope_t& scope,
              const locked_object_t<shapes::PlayerMarkerData>& marker, float size, float phase, float cutout,
              float unused, const glm::mat4& transform);
};

class rectangle_renderer_t : public flat_shape_renderer_t<rectangle_vertex_uniforms_t,
                                                          rectangle_fragment_uniforms_t, rectangle_vertex_t> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    void draw(my_vulkan::command_buffer_t::scope_t& scope,
              const locked_object_t<shapes::RectangleData>& rectangle, const glm::mat4& transform);
};

class circle_renderer_t
    : public flat_shape_renderer_t<circle_vertex_uniforms_t, circle_fragment_uniforms_t, glm::vec2> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    void draw(my_vulkan::command_buffer_t::scope_t& scope, const locked_object_t<shapes::CircleData>& circle,
              const glm::mat4& transform);
};

class box_renderer_t
    : public flat_shape_renderer_t<box_vertex_uniforms_t, box_fragment_uniforms_t, glm::vec2> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    void draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::Box& box,
              const glm::mat4& transform);
};

class polyline_renderer_t
    : public flat_shape_renderer_t<polyline_vertex_uniforms_t, polyline_fragment_uniforms_t,
                                   shapes::Polyline::Vertex> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    // Draws from the buffer the line keeps, uploaded only when its vertices changed; the caller
    // holds the owning shape's shared lock. A cached buffer of another type throws
    // std::bad_any_cast.
    void draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::Polyline& line,
              const glm::mat4& transform, const glm::vec4& color, const glm::vec2& feather);
};

class polygon_renderer_t
    : public flat_shape_renderer_t<polygon_vertex_uniforms_t, polygon_fragment_uniforms_t, glm::vec2,
                                   VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST> {
public:
    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device);
    using flat_shape_renderer_t::flat_shape_renderer_t;

    void draw(my_vulkan::command_buffer_t::scope_t& scope,
              const locked_object_t<shapes::PolygonData>& polygon, const glm::mat4& transform);
};

} // namespace korvane::vulkan
