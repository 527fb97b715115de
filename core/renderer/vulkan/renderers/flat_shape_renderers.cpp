/*
 * Turns each flat annotation into vertices plus a fragment uniform block and records one draw for
 * it. For arrows, circles and boxes, separate functions compute the geometry first and return
 * nothing when the shape is degenerate, so draw then submits nothing. Most shapes end in
 * draw_vertices, which fills a pooled set, binds it and draws; the polyline has its own path
 * because its vertices live in a buffer cached with the line. The write_std140 overloads fix each
 * block's layout and must match the shaders' declarations in order and type.
 */
#include "renderer/vulkan/renderers/flat_shape_renderers.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "generated/resources/resources.hpp"

namespace my_vulkan {

// Each entry is location, binding, format and offset, and the locations have to match the vertex
// shader's inputs. distance is fed as two floats.
std::vector<VkVertexInputAttributeDescription> vertex_attributes_t<korvane::shapes::Polyline::Vertex>::get() {
    using vertex_t = korvane::shapes::Polyline::Vertex;
    return {{0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(vertex_t, position)},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(vertex_t, offset)},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(vertex_t, distance)},
            {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, offsetof(vertex_t, color)}};
}

} // namespace my_vulkan

namespace korvane::vulkan {

namespace {

using my_vulkan::load_shader_modules;

// One pooled set, its vertices and uniforms, one non-indexed draw. The set is claimed only by the
// bind, so a failure before it leaves the set free.
template <class R>
void draw_vertices(R& renderer, my_vulkan::command_buffer_t::scope_t& scope,
                   std::span<const typename R::vertex_t> vertices,
                   const typename R::vertex_uniforms_t& vertex,
                   const typename R::fragment_uniforms_t& fragment) {
    auto& set = renderer.buffer();
    set.update_vertices(vertices);
    set.update_uniforms(vertex, fragment);
    renderer.bind(set, scope);
    scope.draw({0, static_cast<uint32_t>(vertices.size())}, {0, 1});
}

} // namespace

void write_std140(my_vulkan::std140_writer_t& out, const transform_uniforms_t& uniforms) {
    out.write(uniforms.transform);
}

void write_std140(my_vulkan::std140_writer_t& out, const arrow_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color).write(uniforms.arrow_width).write(uniforms.arrow_length).write(uniforms.head);
}

// phase ends at byte 4, so viewport_center is padded up to 8; the colours land on 16 and 32 and
// cutout on 48. A plain copy of the struct would put viewport_center at 4.
void write_std140(my_vulkan::std140_writer_t& out, const player_marker_fragment_uniforms_t& uniforms) {
    out.write(uniforms.phase)
        .write(uniforms.viewport_center)
        .write(uniforms.primary_color)
        .write(uniforms.secondary_color)
        .write(uniforms.cutout);
}

void write_std140(my_vulkan::std140_writer_t& out, const rectangle_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color).write(uniforms.fill_style);
}

void write_std140(my_vulkan::std140_writer_t& out, const circle_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color)
        .write(uniforms.fill_style)
        .write(uniforms.line_width)
        .write(uniforms.start_angle)
        .write(uniforms.end_angle)
        .write(uniforms.from)
        .write(uniforms.to)
        .write(uniforms.feather);
}

// Five vec2s fill bytes 16 to 55 after the colour, the two floats follow at 56 and 60, and
// have_triangle takes a whole 32-bit word at 64.
void write_std140(my_vulkan::std140_writer_t& out, const box_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color)
        .write(uniforms.triangle_corner0)
        .write(uniforms.triangle_corner1)
        .write(uniforms.triangle_corner2)
        .write(uniforms.box_center)
        .write(uniforms.box_size)
        .write(uniforms.box_corner_radius)
        .write(uniforms.feather)
        .write(uniforms.have_triangle);
}

void write_std140(my_vulkan::std140_writer_t& out, const polyline_fragment_uniforms_t& uniforms) {
    out.write(uniforms.feather).write(uniforms.color).write(uniforms.the_length);
}

void write_std140(my_vulkan::std140_writer_t& out, const polygon_fragment_uniforms_t& uniforms) {
    out.write(uniforms.color);
}

std::vector<VkVertexInputAttributeDescription> shape_vertex_t::attributes() {
    return {{0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(shape_vertex_t, position)},
            {1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(shape_vertex_t, shape)}};
}

std::optional<arrow_geometry_t> arrow_geometry(const shapes::ArrowData& arrow) {
    const glm::vec2 s = arrow.from;
    const glm::vec2 e = arrow.to;
    const float length = glm::length(e - s);
    // Negated so that a NaN length is rejected too; a plain < would let it through.
    if (!(length >= degenerate_extent))
        return std::nullopt;
    const glm::vec2 x = arrow.extrusion();
    const float w = arrow.width;
    // The shape coordinate runs from 0 to length along the arrow and from -w to w across it: width
    // 2 and length 10 give (0, -2), (0, 2), (10, -2) and (10, 2). The head is capped at the
    // length, so on a short arrow it cannot reach back past the start.
    return arrow_geometry_t{
        {{{s - x, {0, -w}}, {s + x, {0, w}}, {e - x, {length, -w}}, {e + x, {length, w}}}},
        {arrow.color, w, length, std::min(arrow.head, length)}};
}

std::optional<std::array<glm::vec2, 4>> circle_strip(const shapes::CircleData& circle) {
    const glm::vec2 rim = circle.to - circle.from;
    const float r = glm::length(rim);
    if (!(r >= degenerate_extent))
        return std::nullopt;
    // Lengthens the rim vector by 1.1 line widths: one for the line and a tenth for the feather
    // set in circle_uniforms. With r = 10 and line_width = 2 the factor is 1.22 and d is 12.2
    // long. The division by r relies on the check above.
    const glm::vec2 d = (1.0f + 1.1f * circle.line_width / r) * rim;
    // d turned by a quarter, which makes the four corners a square rotated with the rim point. A
    // centre at (0, 0) and d = (12.2, 0) give p = (0, -12.2) and corners at 12.2 or -12.2 on each
    // axis.
    const glm::vec2 p(d.y, -d.x);
    const glm::vec2 a = circle.from;
    return std::array<glm::vec2, 4>{a + d + p, a - d + p, a + d - p, a - d - p};
}

// Does not test for a degenerate circle; the circle's draw calls it only once circle_strip has
// accepted the same copy. Angles come in as degrees, so 90 becomes about 1.571.
circle_fragment_uniforms_t circle_uniforms(const shapes::CircleData& circle) {
    constexpr float radians = 3.14159265358979f / 180.0f;
    return {circle.color,
            static_cast<int32_t>(circle.fill_style),
            circle.line_width,
            circle.start_angle * radians,
            circle.end_angle * radians,
            circle.from,
            circle.to,
            circle.line_width / 10.0f};
}

namespace {

// The pointer's base on the box side facing its tip: the whole span between the rounded corners,
// or a base of at most the pointer's width centred at the tip's place on that side.
void place_pointer(const shapes::Box& box, box_fragment_uniforms_t& out) {
    const glm::vec2 lo = box.min, hi = box.max, tip = box.pointer_tip;
    // Reads box_center, so box_geometry has to set it before calling here.
    const glm::vec2 delta = tip - out.box_center;
    const glm::vec2 edge(delta.x < 0 ? lo.x : hi.x, delta.y < 0 ? lo.y : hi.y);
    const auto sign = [](float v) { return float((v > 0) - (v < 0)); };
    // How far the tip lies beyond the nearest corner on each axis, or 0 if it does not. For a box
    // from (0, 0) to (100, 40) and a tip at (130, 30) this is (30, 0), which picks the vertical
    // side x = 100. A tie, as with a tip inside the box, picks a horizontal side.
    const glm::vec2 overshoot(std::max((tip.x - edge.x) * sign(delta.x), 0.0f),
                              std::max((tip.y - edge.y) * sign(delta.y), 0.0f));
    // Along the side: axis 1 (y) on a vertical side, axis 0 (x) on a horizontal one.
    const bool vertical = overshoot.x > overshoot.y;
    const int along = vertical ? 1 : 0;
    // Pulled in by the radius to keep the base off the rounded corners. On a side shorter than two
    // radii, span_hi falls below span_lo.
    const float span_lo = lo[along] + box.corner_radius;
    const float span_hi = hi[along] - box.corner_radius;
    float first = span_lo, second = span_hi;
    if (box.narrow_pointer) {
        // A negative span counts as 0 and leaves a base of no width. For a side from 0 to 40 with
        // radius 5, pointer_width 10 and the tip at 30, the span is 5 to 35, middle is 30 and the
        // base covers 25 to 35.
        const float base = std::min(box.pointer_width, std::max(span_hi - span_lo, 0.0f));
        // The lower bound wins when the span is shorter than the base.
        const float middle = std::max(span_lo + base / 2, std::min(tip[along], span_hi - base / 2));
        first = vertical ? middle + base / 2 : middle - base / 2;
        second = vertical ? middle - base / 2 : middle + base / 2;
    }
    const auto on_side = [&](float at) { return vertical ? glm::vec2(edge.x, at) : glm::vec2(at, edge.y); };
    out.triangle_corner0 = on_side(first);
    out.triangle_corner1 = on_side(second);
    out.triangle_corner2 = tip;
}

} // namespace

std::optional<box_geometry_t> box_geometry(const shapes::Box& box) {
    const glm::vec2 size = glm::abs(box.max - box.min);
    // Both sides need an extent, so a box collapsed to a line is dropped, as is a NaN size.
    if (!(size.x >= degenerate_extent && size.y >= degenerate_extent))
        return std::nullopt;
    box_geometry_t out;
    auto& f = out.fragment;
    f.color = box.color;
    f.box_center = (box.min + box.max) / 2.0f;
    f.box_size = size;
    f.box_corner_radius = box.corner_radius;
    f.feather = box.feather;
    f.have_triangle = box.has_pointer;
    // These bounds grow to take in the tip, then move out by the feather so that the soft edge is
    // not cut off. A box from (0, 0) to (100, 40) with its tip at (130, 30) and feather 2 is
    // covered from (-2, -2) to (132, 42).
    glm::vec2 lo = glm::min(box.min, box.max), hi = glm::max(box.min, box.max);
    if (box.has_pointer) {
        place_pointer(box, f);
        lo = glm::min(lo, box.pointer_tip);
        hi = glm::max(hi, box.pointer_tip);
    }
    lo -= box.feather;
    hi += box.feather;
    // Left corners first, then right ones, so the strip's two triangles share the diagonal from lo
    // to hi.
    out.strip = {glm::vec2(lo.x, hi.y), lo, hi, glm::vec2(hi.x, lo.y)};
    return out;
}

my_vulkan::basic_renderer_shader_modules_t arrow_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_arrow_vertex_shader(false),
                               resources::get_arrow_fragment_shader(false));
}

void arrow_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::ArrowData& arrow,
                            const glm::mat4& transform) {
    // The braced arguments work because R is deduced from *this alone, and the uniform types
    // follow from R.
    if (const auto geometry = arrow_geometry(arrow))
        draw_vertices(*this, scope, std::span(geometry->strip), {transform}, geometry->fragment);
}

my_vulkan::basic_renderer_shader_modules_t player_marker_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_player_marker_vertex_shader(false),
                               resources::get_player_marker_fragment_shader(false));
}

void player_marker_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                                    const locked_object_t<shapes::PlayerMarkerData>& marker, float size,
                                    float phase, float cutout, float, const glm::mat4& transform) {
    const auto copy = marker.copy();
    // Vertices are scaled, then moved, then transformed: with size 2 and position (3, 4) the
    // corner (1, 1) reaches (5, 6) before transform applies. Scaling after the move would scale
    // the position as well.
    const glm::mat4 model =
        glm::scale(glm::translate(transform, glm::vec3(copy.position.x, copy.position.y, 0.0f)),
                   glm::vec3(size, size, 1.0f));
    // The quad's origin is the marker's centre; the division by w below takes it to normalised
    // device coordinates and needs w to be nonzero.
    const glm::vec4 centre = model * glm::vec4(0, 0, 0, 1);
    static constexpr std::array<player_marker_vertex_t, 4> strip{
        {{{1, 1}, {1, 1}}, {{1, -1}, {1, -1}}, {{-1, 1}, {-1, 1}}, {{-1, -1}, {-1, -1}}}};
    draw_vertices(*this, scope, std::span(strip), {model},
                  {phase, glm::vec2(centre) / centre.w, copy.primary_color, copy.secondary_color, cutout});
}

my_vulkan::basic_renderer_shader_modules_t rectangle_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_rectangle_vertex_shader(false),
                               resources::get_rectangle_fragment_shader(false));
}

void rectangle_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                                const locked_object_t<shapes::RectangleData>& rectangle,
                                const glm::mat4& transform) {
    const auto copy = rectangle.copy();
    const glm::vec2 a(copy.from()), b(copy.to());
    // The shape coordinate is crossed with the position: its first part goes from 0 to 1 with y,
    // its second with x. An empty rectangle needs no check, since its triangles cover no pixels.
    const std::array<rectangle_vertex_t, 4> strip{
        {{{a.x, b.y}, {1, 0}}, {{a.x, a.y}, {0, 0}}, {{b.x, b.y}, {1, 1}}, {{b.x, a.y}, {0, 1}}}};
    draw_vertices(*this, scope, std::span(strip), {transform},
                  {copy.color(), static_cast<int32_t>(copy.fill_style)});
}

my_vulkan::basic_renderer_shader_modules_t circle_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_circle_vertex_shader(false),
                               resources::get_circle_fragment_shader(false));
}

void circle_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                             const locked_object_t<shapes::CircleData>& circle, const glm::mat4& transform) {
    // Strip and uniforms both come from this one copy, so they describe the same circle.
    const auto copy = circle.copy();
    if (const auto strip = circle_strip(copy))
        draw_vertices(*this, scope, std::span(*strip), {transform}, circle_uniforms(copy));
}

my_vulkan::basic_renderer_shader_modules_t box_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_box_vertex_shader(false),
                               resources::get_box_fragment_shader(false));
}

void box_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::Box& box,
                          const glm::mat4& transform) {
    if (const auto geometry = box_geometry(box))
        draw_vertices(*this, scope, std::span(geometry->strip), {transform}, geometry->fragment);
}

my_vulkan::basic_renderer_shader_modules_t polyline_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_polyline_vertex_shader(false),
                               resources::get_polyline_fragment_shader(false));
}

void polyline_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope, const shapes::Polyline& line,
                               const glm::mat4& transform, const glm::vec4& color, const glm::vec2& feather) {
    if (line.vertices().size() < 2)
        return;
    // The callback ignores the old buffer it is handed. What upload_vertices returns has to be the
    // shared_ptr type that the cast below asks for.
    const auto record = line.update_buffer(
        [this](std::optional<std::any>, const std::vector<shapes::Polyline::Vertex>& vertices) -> std::any {
            return upload_vertices(vertices);
        });
    if (record.vertex_count == 0 || !record.buffer)
        return;
    const auto& kept = std::any_cast<const std::shared_ptr<my_vulkan::buffer_t>&>(*record.buffer);
    auto& set = buffer();
    // The cached buffer takes the place of update_vertices, which is why draw_vertices is not
    // used. The order is otherwise the same: uniforms, bind, draw.
    set.vertex_buffer = kept;
    set.update_uniforms({transform}, {feather, color, record.length});
    bind(set, scope);
    scope.draw({0, static_cast<uint32_t>(record.vertex_count)}, {0, 1});
}

my_vulkan::basic_renderer_shader_modules_t polygon_renderer_t::load_shaders(VkDevice device) {
    return load_shader_modules(device, resources::get_polygon_vertex_shader(false),
                               resources::get_polygon_fragment_shader(false));
}

void polygon_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                              const locked_object_t<shapes::PolygonData>& polygon,
                              const glm::mat4& transform) {
    const auto copy = polygon.copy();
    const auto vertices = copy.triangle_vertices();
    // The topology is a triangle list, so each three vertices form their own triangle. An empty
    // polygon returns without touching a set.
    if (!vertices.empty())
        draw_vertices(*this, scope, std::span(vertices), {transform}, {copy.color});
}

} // namespace korvane::vulkan
