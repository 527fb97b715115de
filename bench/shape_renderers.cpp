// Times the flat shape renderers on the software driver: per kind, 100 shapes of that kind recorded
// and drawn per frame into a 1280x720 offscreen target, against 100 quads of the polygon renderer
// covering the same pixels (each shape's own covering vertices as a plain triangle list), measured
// in the same run. Prints both frame times and their ratio per kind; arguments name the kinds to
// time, all by default.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "my_vulkan/device.hpp"
#include "my_vulkan/pipeline.hpp"
#include "renderer/vulkan/renderers/flat_shape_renderers.hpp"
#include "renderer_bench.hpp"
#include "support/vulkan_frames.hpp"

namespace {

using namespace korvane::vulkan;
using korvane::locked_object_t;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;
using korvane::shapes::fill_style_t;
using scope_t = my_vulkan::command_buffer_t::scope_t;

// Divides evenly into the 10 x 10 grid used below, with cells of 128 x 72 pixels.
constexpr VkExtent2D target_extent{1280, 720};
constexpr int shapes_per_frame = 100;
constexpr int warmup_frames = 3;
constexpr int timed_frames = 20;
constexpr int repeats = 5;

// A strip's two triangles as a list.
std::vector<glm::vec2> strip_triangles(std::span<const glm::vec2> strip) {
    // The triangles are 0-1-2 and 2-1-3. They share the edge between 1 and 2, and the second names
    // it in reverse so that both wind the same way. The strip must hold at least four vertices,
    // and further ones are ignored.
    return {strip[0], strip[1], strip[2], strip[2], strip[1], strip[3]};
}

// Keeps only the positions, in the same order and number, since the reference takes plain points.
std::vector<glm::vec2> positions(std::span<const shape_vertex_t> strip) {
    std::vector<glm::vec2> out;
    for (const auto& v : strip)
        out.push_back(v.position);
    return out;
}

// The place of shape i of 100 in a 10 x 10 grid over the target, in pixels.
glm::vec2 cell(int i) {
    // Gives the centre of the cell. Shape 37 is in column 7 and row 3, at 64 + 896 = 960 and 36 +
    // 216 = 252. The row needs the integer division to happen before the conversion to float.
    return {64 + 128 * float(i % 10), 36 + 72 * float(i / 10)};
}

// One kind: how to draw its 100 shapes, and their covering triangles for the reference.
struct kind_t {
    // Printed in the results and matched against the command line arguments.
    const char* name;
    // The closures refer to renderers and shapes that are locals of main, so a kind must not be
    // used after main's scope ends.
    std::function<void(scope_t&)> draw;
    // One list per shape, so that the reference issues one draw call for each shape and not one
    // for the whole frame.
    std::vector<std::vector<glm::vec2>> covers;
};

} // namespace

int main(int argc, char** argv) {
    // Kinds to time by name (arrow, player marker, ...), all by default.
    const std::vector<std::string> only(argv + 1, argv + argc);
    // Line buffering makes each kind's result appear as soon as it is measured, even when the
    // output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::software_output_t gpu("korvane shape renderers bench", target_extent);
    auto& device = gpu.device;
    auto& drawer = gpu.drawer;
    const auto& output = gpu.output;
    // Shape coordinates are pixels, y up.
    const glm::mat4 transform =
        glm::ortho(0.0f, float(target_extent.width), 0.0f, float(target_extent.height));

    // The shader modules are declared before the renderers built from them, so they are destroyed
    // after them.
    const auto arrow_modules = arrow_renderer_t::load_shaders(device.get());
    const auto marker_modules = player_marker_renderer_t::load_shaders(device.get());
    const auto rectangle_modules = rectangle_renderer_t::load_shaders(device.get());
    const auto circle_modules = circle_renderer_t::load_shaders(device.get());
    const auto box_modules = box_renderer_t::load_shaders(device.get());
    const auto polyline_modules = polyline_renderer_t::load_shaders(device.get());
    const auto polygon_modules = polygon_renderer_t::load_shaders(device.get());
    arrow_renderer_t arrows(output, arrow_modules);
    player_marker_renderer_t markers(output, marker_modules);
    rectangle_renderer_t rectangles(output, rectangle_modules);
    circle_renderer_t circles(output, circle_modules);
    box_renderer_t boxes(output, box_modules);
    polyline_renderer_t lines(output, polyline_modules);
    polygon_renderer_t polygons(output, polygon_modules);
    // A second polygon renderer on the same modules, so that the reference quads do not draw on
    // the buffers of the polygon kind being timed.
    polygon_renderer_t reference(output, polygon_modules);

    const glm::vec4 colour(0.9f, 0.5f, 0.2f, 0.8f);
    std::vector<korvane::shapes::ArrowData> arrow_shapes;
    // The locked objects are held by pointer, so a growing vector moves the pointers and leaves
    // the objects where they are.
    std::vector<std::unique_ptr<locked_object_t<korvane::shapes::PlayerMarkerData>>> marker_shapes;
    std::vector<std::unique_ptr<locked_object_t<korvane::shapes::RectangleData>>> rectangle_shapes;
    std::vector<std::unique_ptr<locked_object_t<korvane::shapes::CircleData>>> circle_shapes;
    std::vector<korvane::shapes::Box> box_shapes;
    std::vector<korvane::shapes::Polyline> line_shapes;
    std::vector<std::unique_ptr<locked_object_t<korvane::shapes::PolygonData>>> polygon_shapes;
    // The index ties a kind together: name, covers and draw are filled in at separate places
    // below, and all must use the same number.
    std::vector<kind_t> kinds(7);
    kinds[0].name = "arrow";
    kinds[1].name = "player marker";
    kinds[2].name = "rectangle";
    kinds[3].name = "circle";
    kinds[4].name = "box";
    kinds[5].name = "polyline";
    kinds[6].name = "polygon";
    // The cover reaches this far from the centre on each side, so it is 80 x 80 pixels. That is
    // more than the cell height of 72, so covers in neighbouring rows overlap by 8 pixels.
    constexpr float marker_size = 40;
    for (int i = 0; i < shapes_per_frame; ++i) {
        const glm::vec2 c = cell(i);
        arrow_shapes.emplace_back(Field(c - glm::vec2(50, 20)), Field(c + glm::vec2(50, 20)), colour);
        // Width and head are set before the geometry is computed, so that the cover belongs to the
        // arrow that is drawn later.
        arrow_shapes.back().width = 12;
        arrow_shapes.back().head = 30;
        kinds[0].covers.push_back(positions(arrow_geometry(arrow_shapes.back())->strip));

        marker_shapes.push_back(std::make_unique<locked_object_t<korvane::shapes::PlayerMarkerData>>(
            Field(c), std::pair(colour, glm::vec4(0.2f, 0.4f, 1, 1))));
        const std::array<glm::vec2, 4> marker_quad{
            {c + marker_size * glm::vec2(1, 1), c + marker_size * glm::vec2(1, -1),
             c + marker_size * glm::vec2(-1, 1), c + marker_size * glm::vec2(-1, -1)}};
        kinds[1].covers.push_back(strip_triangles(marker_quad));

        // 110 x 60 pixels around the centre, which leaves a gap within the 128 x 72 cell. For
        // shape 0 the corners are (9, 6) and (119, 66).
        const glm::vec3 lo(c - glm::vec2(55, 30), 0), hi(c + glm::vec2(55, 30), 0);
        rectangle_shapes.push_back(std::make_unique<locked_object_t<korvane::shapes::RectangleData>>(
            lo, hi, colour, fill_style_t::pattern, coordinate_system_t{}));
        // Strip order, with y up: top left, bottom left, top right, bottom right. Going round the
        // outline instead would make the two triangles overlap and leave part of the rectangle
        // bare.
        const std::array<glm::vec2, 4> rectangle_quad{
            {{lo.x, hi.y}, {lo.x, lo.y}, {hi.x, hi.y}, {hi.x, lo.y}}};
        kinds[2].covers.push_back(strip_triangles(rectangle_quad));

        circle_shapes.push_back(std::make_unique<locked_object_t<korvane::shapes::CircleData>>(
            c, c + glm::vec2(24, 18), colour, fill_style_t::solid, coordinate_system_t{}, 4.0f));
        // The cover is computed from a copy of the very data that is drawn, so changing the circle
        // above changes its reference too. The result is dereferenced unchecked, so the circle
        // must be one that yields a strip.
        kinds[3].covers.push_back(strip_triangles(*circle_strip(circle_shapes.back()->copy())));

        box_shapes.push_back({c - glm::vec2(45, 15), c + glm::vec2(45, 15), 6, colour, c + glm::vec2(20, 34),
                              true, 20, true, 1.5f});
        kinds[4].covers.push_back(strip_triangles(box_geometry(box_shapes.back())->strip));

        line_shapes.emplace_back(std::vector<glm::vec2>{c - glm::vec2(55, 0), c + glm::vec2(55, 0)}, false,
                                 14.0f);
        std::vector<glm::vec2> band;
        // A line vertex keeps its point on the line and its offset apart. Their sum gives the
        // corners of the band, which is what the reference can draw as plain points.
        for (const auto& v : line_shapes.back().vertices())
            band.push_back(v.position + v.offset);
        kinds[5].covers.push_back(strip_triangles(band));

        polygon_shapes.push_back(
            std::make_unique<locked_object_t<korvane::shapes::PolygonData>>(glm::vec4(colour)));
        const std::array<glm::vec2, 3> corners{
            {c + glm::vec2(-55, -32), c + glm::vec2(55, -32), c + glm::vec2(0, 32)}};
        (*polygon_shapes.back())([&](korvane::shapes::PolygonData& polygon) {
            // The corners go in under the ids 0, 1 and 2. Each id is toggled once and then given
            // its position.
            for (std::size_t k = 0; k < corners.size(); ++k) {
                polygon.toggle_player(std::to_string(k));
                polygon.set_position_for_player_id(corners[k], std::to_string(k));
            }
        });
        // These vertices already form a triangle list, so they need no conversion from a strip.
        kinds[6].covers.push_back(polygon_shapes.back()->copy().triangle_vertices());
    }
    kinds[0].draw = [&](scope_t& scope) {
        for (const auto& arrow : arrow_shapes)
            arrows.draw(scope, arrow, transform);
    };
    // Lives outside the closure so that it carries on from frame to frame and across the repeated
    // runs.
    float phase = 0;
    kinds[1].draw = [&](scope_t& scope) {
        // Raised once per call and not once per marker, so all 100 markers of a frame share one
        // phase.
        phase += 0.01f;
        for (const auto& marker : marker_shapes)
            markers.draw(scope, *marker, marker_size, phase, 0.5f, 0, transform);
    };
    kinds[2].draw = [&](scope_t& scope) {
        for (const auto& rectangle : rectangle_shapes)
            rectangles.draw(scope, *rectangle, transform);
    };
    kinds[3].draw = [&](scope_t& scope) {
        for (const auto& circle : circle_shapes)
            circles.draw(scope, *circle, transform);
    };
    kinds[4].draw = [&](scope_t& scope) {
        for (const auto& box : box_shapes)
            boxes.draw(scope, box, transform);
    };
    kinds[5].draw = [&](scope_t& scope) {
        for (const auto& line : line_shapes)
            lines.draw(scope, line, transform, colour, {20, 3});
    };
    kinds[6].draw = [&](scope_t& scope) {
        for (const auto& polygon : polygon_shapes)
            polygons.draw(scope, *polygon, transform);
    };

    // Starts the phase of every renderer, the reference included, whichever kind is being timed.
    // Both sides call it inside their timed frames, so its cost falls on shapes and quads alike.
    const auto all_phases = [&](uint64_t index) {
        const my_vulkan::basic_renderer_phase_t phase_of_image{0, index};
        arrows.begin_phase(phase_of_image);
        markers.begin_phase(phase_of_image);
        rectangles.begin_phase(phase_of_image);
        circles.begin_phase(phase_of_image);
        boxes.begin_phase(phase_of_image);
        lines.begin_phase(phase_of_image);
        polygons.begin_phase(phase_of_image);
        reference.begin_phase(phase_of_image);
    };

    std::printf("%d shapes per frame into %ux%u on the software driver, against as many polygon-renderer "
                "quads over the same pixels; median of %d runs of %d frames\n",
                shapes_per_frame, target_extent.width, target_extent.height, repeats, timed_frames);
    // Stays 0 if the arguments match no kind, and the last line then reports 0.00.
    double worst = 0;
    for (const auto& kind : kinds) {
        // The whole name has to match, so a name with a space, such as player marker, must be
        // passed as one quoted argument.
        if (!only.empty() && std::find(only.begin(), only.end(), kind.name) == only.end())
            continue;
        const auto shapes = [&](scope_t& scope, uint64_t index) {
            all_phases(index);
            kind.draw(scope);
        };
        const auto quads = [&](scope_t& scope, uint64_t index) {
            all_phases(index);
            for (const auto& cover : kind.covers) {
                // Fetched anew for each cover. Vertices and uniforms are written first, then the
                // set is bound and drawn, so that each draw uses its own cover's data.
                auto& set = reference.buffer();
                set.update_vertices(cover);
                set.update_uniforms({transform}, {colour});
                reference.bind(set, scope);
                // Draws the cover's full vertex count as a single instance; for a converted strip
                // that is 6 vertices.
                scope.draw({0, static_cast<uint32_t>(cover.size())}, {0, 1});
            }
        };
        std::vector<double> shape_times, quad_times;
        // Quads and shapes take turns within each repeat, so a slow drift in the machine's speed
        // touches both medians and largely cancels in the ratio.
        for (int r = 0; r < repeats; ++r) {
            quad_times.push_back(bench::time_frames(device, drawer, warmup_frames, timed_frames, quads));
            shape_times.push_back(bench::time_frames(device, drawer, warmup_frames, timed_frames, shapes));
        }
        const double s = bench::median(shape_times), q = bench::median(quad_times);
        // Keeps the highest ratio of the kinds timed: 3 ms for shapes against 2 ms for quads is
        // 1.50, and a later 1.20 leaves it unchanged.
        worst = std::max(worst, s / q);
        std::printf("%-14s %7.3f ms/frame, polygon quads %7.3f ms/frame, ratio %5.2f\n", kind.name, s, q,
                    s / q);
    }
    std::printf("largest ratio %.2f (target 2.00 at most)\n", worst);
    // The target is only printed. The exit code is 0 whatever the ratios are.
    return 0;
}
