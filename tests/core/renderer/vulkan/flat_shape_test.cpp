/*
 * Tests the renderers for arrows, player markers, rectangles, circles, boxes, polylines and
 * polygons in two stages. The first needs no device: it compares uniform blocks and vertex layouts
 * with the compiled shaders, and the computed corner points with figures worked out by hand. The
 * second draws each shape into an offscreen target and compares it pixel by pixel with a reference
 * formula evaluated at the pixel centres. The last tests cover resources: shapes without extent
 * claim no buffer set, a polyline keeps its uploaded buffer until it changes, and repeated frames
 * create nothing new.
 */
#include "renderer/vulkan/renderers/flat_shape_renderers.hpp"

#include <any>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "generated/resources/resources.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "support/flat_shape_reference.hpp"
#include "support/spirv_reflect.hpp"
#include "support/vulkan_creation_count.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_offscreen.hpp"
#include "support/vulkan_readback.hpp"

namespace flat_shapes {

using namespace korvane::vulkan;
using korvane::locked_object_t;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;
using korvane::shapes::ArrowData;
using korvane::shapes::Box;
using korvane::shapes::CircleData;
using korvane::shapes::fill_style_t;
using korvane::shapes::PlayerMarkerData;
using korvane::shapes::PolygonData;
using korvane::shapes::Polyline;
using korvane::shapes::RectangleData;
using scope_t = my_vulkan::command_buffer_t::scope_t;
using shape_reference::sample_t;

constexpr uint32_t side_pixels = vulkan_test::offscreen_test_t::side_pixels;

// ---- Tables, without drawing ----

std::vector<double> numbers(double first, int count) {
    // Counts upwards in steps of one, so numbers(4, 4) gives 4, 5, 6, 7. A count of zero or less
    // gives an empty list.
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

TEST(FlatShapeTables, UniformBlocksMatchTheCompiledShaders) {
    // fragment_bytes is the struct as it would be uploaded, and fragment names the value that each
    // shader member must find in those bytes, with vectors and matrices written out as flat lists.
    struct case_t {
        const char* name;
        std::vector<std::byte> vertex_shader;
        std::vector<std::byte> fragment_shader;
        std::vector<std::byte> fragment_bytes;
        std::map<std::string, std::vector<double>> fragment;
    };
    // The members mostly carry different numbers, so a swapped or shifted one reads the wrong
    // value. Alignment matters too: under std140 a vec4 starts at a multiple of 16, so in the
    // polyline block the eight bytes of feather are followed by eight bytes of padding before
    // color. A bool takes part as a number, which is why have_triangle is expected as 1.
    const case_t cases[] = {
        {"arrow",
         resources::get_arrow_vertex_shader(false),
         resources::get_arrow_fragment_shader(false),
         vulkan_test::serialised(arrow_fragment_uniforms_t{{1, 2, 3, 4}, 5, 6, 7}),
         {{"color", numbers(1, 4)}, {"arrow_width", {5}}, {"arrow_length", {6}}, {"head", {7}}}},
        {"player_marker",
         resources::get_player_marker_vertex_shader(false),
         resources::get_player_marker_fragment_shader(false),
         vulkan_test::serialised(
             player_marker_fragment_uniforms_t{1, {2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, 12}),
         {{"phase", {1}},
          {"viewport_center", {2, 3}},
          {"primary_color", numbers(4, 4)},
          {"secondary_color", numbers(8, 4)},
          {"cutout", {12}}}},
        {"rectangle",
         resources::get_rectangle_vertex_shader(false),
         resources::get_rectangle_fragment_shader(false),
         vulkan_test::serialised(rectangle_fragment_uniforms_t{{1, 2, 3, 4}, 2}),
         {{"color", numbers(1, 4)}, {"fill_style", {2}}}},
        {"circle",
         resources::get_circle_vertex_shader(false),
         resources::get_circle_fragment_shader(false),
         vulkan_test::serialised(circle_fragment_uniforms_t{{1, 2, 3, 4}, 2, 6, 7, 8, {9, 10}, {11, 12}, 13}),
         {{"color", numbers(1, 4)},
          {"fill_style", {2}},
          {"line_width", {6}},
          {"start_angle", {7}},
          {"end_angle", {8}},
          {"from", {9, 10}},
          {"to", {11, 12}},
          {"feather", {13}}}},
        {"box",
         resources::get_box_vertex_shader(false),
         resources::get_box_fragment_shader(false),
         vulkan_test::serialised(box_fragment_uniforms_t{
             {1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, 15, 16, true}),
         {{"color", numbers(1, 4)},
          {"triangle_corner0", {5, 6}},
          {"triangle_corner1", {7, 8}},
          {"triangle_corner2", {9, 10}},
          {"box_center", {11, 12}},
          {"box_size", {13, 14}},
          {"box_corner_radius", {15}},
          {"feather", {16}},
          {"have_triangle", {1}}}},
        {"polyline",
         resources::get_polyline_vertex_shader(false),
         resources::get_polyline_fragment_shader(false),
         vulkan_test::serialised(polyline_fragment_uniforms_t{{1, 2}, {3, 4, 5, 6}, 7}),
         {{"feather", {1, 2}}, {"color", numbers(3, 4)}, {"the_length", {7}}}},
        {"polygon",
         resources::get_polygon_vertex_shader(false),
         resources::get_polygon_fragment_shader(false),
         vulkan_test::serialised(polygon_fragment_uniforms_t{{1, 2, 3, 4}}),
         {{"color", numbers(1, 4)}}},
    };
    // Column c, row r holds 1 + 4 * c + r, so reading the matrix column by column gives 1 to 16.
    // The seven vertex shaders share this one block.
    glm::mat4 transform;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            transform[c][r] = float(1 + 4 * c + r);
    for (const auto& c : cases) {
        vulkan_test::expect_block_matches(c.vertex_shader, std::string(c.name) + "_vertex_shader", 0,
                                          vulkan_test::serialised(transform_uniforms_t{transform}),
                                          {{"transform", numbers(1, 16)}});
        vulkan_test::expect_block_matches(c.fragment_shader, std::string(c.name) + "_fragment_shader", 1,
                                          c.fragment_bytes, c.fragment);
    }
}

TEST(FlatShapeTables, VertexAttributesMatchTheCompiledShaders) {
    // The attributes are listed by location, so an entry's index is also its location; the lookup
    // from the shader's inputs further down relies on that.
    struct case_t {
        const char* name;
        std::vector<std::byte> vertex_shader;
        my_vulkan::vertex_layout_t layout;
        uint32_t stride;
        std::vector<VkVertexInputAttributeDescription> attributes;
    };
    // A stride is the sum of the parts. An arrow vertex has two vec2, 2 * 8 = 16 bytes. A polyline
    // vertex has three vec2 and a vec4, 3 * 8 + 16 = 40, with the vec4 starting at byte 24.
    const case_t cases[] = {
        {"arrow",
         resources::get_arrow_vertex_shader(false),
         my_vulkan::make_attribute_descriptions<arrow_vertex_t>(),
         16,
         {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32_SFLOAT, 8}}},
        {"polyline",
         resources::get_polyline_vertex_shader(false),
         my_vulkan::make_attribute_descriptions<Polyline::Vertex>(),
         40,
         {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
          {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
          {2, 0, VK_FORMAT_R32G32_SFLOAT, 16},
          {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24}}},
        {"box",
         resources::get_box_vertex_shader(false),
         my_vulkan::make_attribute_descriptions<glm::vec2>(),
         8,
         {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout.binding.stride, c.stride);
        // Stops the test on a differing count, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(c.layout.attributes.size(), c.attributes.size());
        for (std::size_t i = 0; i < c.attributes.size(); ++i) {
            EXPECT_EQ(c.layout.attributes[i].location, c.attributes[i].location);
            EXPECT_EQ(c.layout.attributes[i].binding, 0u);
            EXPECT_EQ(c.layout.attributes[i].format, c.attributes[i].format);
            EXPECT_EQ(c.layout.attributes[i].offset, c.attributes[i].offset);
        }
        const auto inputs =
            vulkan_test::reflect(c.vertex_shader, std::string(c.name) + "_vertex_inputs").at("inputs");
        ASSERT_EQ(inputs.size(), c.attributes.size());
        // The shader's inputs are looked up by their location rather than by their place in the
        // list, so the order in which reflection reports them does not matter.
        for (const auto& input : inputs) {
            const uint32_t location = input.at("location");
            // Guards the index used on the next line: a location past the table ends the test
            // instead of reading beyond it.
            ASSERT_LT(location, c.attributes.size());
            EXPECT_EQ(input.at("type"),
                      c.attributes[location].format == VK_FORMAT_R32G32_SFLOAT ? "vec2" : "vec4");
        }
    }
}

TEST(FlatShapeTables, ArrowStripAndHead) {
    ArrowData arrow(Field(0, 0), Field(10, 0), {1, 0, 0, 1});
    arrow.width = 1;
    arrow.head = 2;
    // The arrow points along +x and its extrusion along -y, a quarter turn clockwise.
    EXPECT_EQ(arrow.extrusion(), glm::vec2(0, -1));
    auto geometry = arrow_geometry(arrow);
    ASSERT_TRUE(geometry);
    // Each end gives two vertices, the first at the end minus the extrusion times the width and
    // the second at the end plus it. For the start this is (0, 1), then (0, -1).
    const std::array<glm::vec2, 4> positions{{{0, 1}, {0, -1}, {10, 1}, {10, -1}}};
    // The first number is the distance along the arrow and the second the signed distance across
    // it, positive on the side of the extrusion. Position (10, 1) therefore has shape (10, -1).
    const std::array<glm::vec2, 4> shapes{{{0, -1}, {0, 1}, {10, -1}, {10, 1}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(geometry->strip[i].position, positions[i]) << i;
        EXPECT_EQ(geometry->strip[i].shape, shapes[i]) << i;
    }
    EXPECT_EQ(geometry->fragment.head, 2);
    EXPECT_EQ(geometry->fragment.arrow_length, 10);
    EXPECT_EQ(geometry->fragment.arrow_width, 1);
    // A head longer than the arrow is cut to the arrow's length, here from 20 to 10.
    arrow.head = 20;
    EXPECT_EQ(arrow_geometry(arrow)->fragment.head, 10) << "the whole arrow is head";
}

TEST(FlatShapeTables, BoxPointerLeavesFromTheSideFacingItsTip) {
    struct case_t {
        const char* name;
        glm::vec2 tip;
        glm::vec2 corner0, corner1;
        glm::vec2 covered_lo, covered_hi;
    };
    // The box reaches from (0, 0) to (4, 2). A tip at (2, 5) lies above it, so the pointer starts
    // on the side y = 2, half its width of 1 to either side of x = 2, at 1.5 and 2.5. A tip at (9,
    // 1) lies to the right and gives y = 1.5 and 0.5 on x = 4. The covered area spans box and tip,
    // grown by the feather of 0.1: upwards to 5 + 0.1 = 5.1 in the first case.
    const case_t cases[] = {
        {"above", {2, 5}, {1.5f, 2}, {2.5f, 2}, {-0.1f, -0.1f}, {4.1f, 5.1f}},
        {"right", {9, 1}, {4, 1.5f}, {4, 0.5f}, {-0.1f, -0.1f}, {9.1f, 2.1f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Box box{{0, 0}, {4, 2}, 0.5f, {1, 1, 1, 1}, c.tip, true, 1, true, 0.1f};
        const auto geometry = box_geometry(box);
        ASSERT_TRUE(geometry);
        const auto& f = geometry->fragment;
        EXPECT_EQ(f.triangle_corner0, c.corner0);
        EXPECT_EQ(f.triangle_corner1, c.corner1);
        EXPECT_EQ(f.triangle_corner2, c.tip);
        EXPECT_EQ(f.box_center, glm::vec2(2, 1));
        EXPECT_EQ(f.box_size, glm::vec2(4, 2));
        EXPECT_TRUE(f.have_triangle);
        // Strip order is upper left, lower left, upper right, lower right, so that two triangles
        // fill the rectangle.
        const std::array<glm::vec2, 4> strip{
            {{c.covered_lo.x, c.covered_hi.y}, c.covered_lo, c.covered_hi, {c.covered_hi.x, c.covered_lo.y}}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(geometry->strip[i].x, strip[i].x, 1e-6) << i;
            EXPECT_NEAR(geometry->strip[i].y, strip[i].y, 1e-6) << i;
        }
    }
    // A wide pointer spans the whole side between the rounded corners; a narrow one is cut to that
    // span, and where the corners leave no span the lower bound holds it.
    Box wide{{0, 0}, {4, 2}, 0.5f, {1, 1, 1, 1}, {2, 5}, true, 1, false, 0.1f};
    // The rounded corners take 0.5 from each end of the top side, which leaves 0.5 to 3.5.
    EXPECT_EQ(box_geometry(wide)->fragment.triangle_corner0, glm::vec2(0.5f, 2));
    EXPECT_EQ(box_geometry(wide)->fragment.triangle_corner1, glm::vec2(3.5f, 2));
    Box short_side{{0, 0}, {4, 2}, 0.5f, {1, 1, 1, 1}, {9, 1.8f}, true, 3, true, 0.1f};
    // A width of 3 is more than the 2 - 2 * 0.5 = 1 that the right side has left, so the pointer
    // fills it from 1.5 down to 0.5.
    EXPECT_EQ(box_geometry(short_side)->fragment.triangle_corner0, glm::vec2(4, 1.5f));
    EXPECT_EQ(box_geometry(short_side)->fragment.triangle_corner1, glm::vec2(4, 0.5f));
    Box no_span{{0, 0}, {4, 2}, 1.5f, {1, 1, 1, 1}, {9, 1.8f}, true, 1, true, 0.1f};
    // With a radius of 1.5 the span would run from 1.5 to 2 - 1.5 = 0.5, which is empty. Both
    // corners fall on 1.5 and the pointer has no width at its base.
    EXPECT_EQ(box_geometry(no_span)->fragment.triangle_corner0, glm::vec2(4, 1.5f));
    EXPECT_EQ(box_geometry(no_span)->fragment.triangle_corner1, glm::vec2(4, 1.5f));
    Box plain{{0, 0}, {4, 2}, 0.5f, {1, 1, 1, 1}, {9, 1}, false, 1, true, 0.1f};
    // Without a pointer the tip passed in is ignored and zeros go to the shader.
    EXPECT_EQ(box_geometry(plain)->fragment.triangle_corner2, glm::vec2(0, 0));
    EXPECT_FALSE(box_geometry(plain)->fragment.have_triangle);
}

TEST(FlatShapeTables, CircleQuadAndFeather) {
    CircleData circle({0, 0}, {1, 0}, {1, 1, 1, 1}, fill_style_t::solid, coordinate_system_t{}, 0.1f);
    circle.start_angle = -90;
    circle.end_angle = 90;
    const auto strip = circle_strip(circle);
    ASSERT_TRUE(strip);
    // The quad is a square around the centre that leaves room for the line and the feather: 1 +
    // 0.1 + 0.01 = 1.11. Its first two vertices lie at -1.11 in y and the last two at +1.11.
    const std::array<glm::vec2, 4> want{{{1.11f, -1.11f}, {-1.11f, -1.11f}, {1.11f, 1.11f}, {-1.11f, 1.11f}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR((*strip)[i].x, want[i].x, 1e-6) << i;
        EXPECT_NEAR((*strip)[i].y, want[i].y, 1e-6) << i;
    }
    const auto uniforms = circle_uniforms(circle);
    EXPECT_FLOAT_EQ(uniforms.feather, 0.01f);
    // Angles are kept in degrees in the shape and passed to the shader in radians, so -90 becomes
    // -pi / 2.
    EXPECT_FLOAT_EQ(uniforms.start_angle, -shape_reference::pi / 2);
    EXPECT_FLOAT_EQ(uniforms.end_angle, shape_reference::pi / 2);
    EXPECT_EQ(uniforms.fill_style, 1);
}

// ---- Drawn on the software driver ----

// The square of shape coordinates shown in the target, y up.
struct window_t {
    glm::vec2 lo;
    float side;

    // Shapes lie at z = 0, midway between the depth limits of -2 and 2.
    glm::mat4 transform() const { return glm::ortho(lo.x, lo.x + side, lo.y, lo.y + side, -2.0f, 2.0f); }
    float pixel() const { return side / side_pixels; }
    // Row 0 is the top of the image while y grows upwards, so the row is subtracted from the upper
    // border. The half added to the index picks the pixel's centre, the point at which the
    // rasteriser samples it.
    glm::vec2 centre_of(uint32_t x, uint32_t y) const {
        return {lo.x + (float(x) + 0.5f) * pixel(), lo.y + side - (float(y) + 0.5f) * pixel()};
    }
    // Normalised device coordinates, y up.
    glm::vec2 ndc(glm::vec2 p) const { return (p - lo) / side * 2.0f - 1.0f; }
};

class flat_shape_test : public vulkan_test::offscreen_test_t {
protected:
    // R needs a static load_shaders() and a constructor that takes the output configuration and
    // those modules.
    template <class R> R make() { return R(output(), R::load_shaders(device().get())); }

    // The colour blended over nothing (alpha weighs colour and alpha alike), within 3/255, but for
    // at most 3 % of the covered pixels within one pixel of an edge.
    static testing::AssertionResult matches(const my_vulkan::helpers::bgra_image_t& image,
                                            const window_t& window,
                                            const std::function<sample_t(glm::vec2)>& reference,
                                            const std::string& name) {
        return vulkan_test::image_matches_but_edges(
            image,
            [&](uint32_t x, uint32_t y) {
                const auto sample = reference(window.centre_of(x, y));
                // Clamped first, because the target stores values from 0 to 1 only and the
                // reference may leave that range.
                const glm::vec4 c = glm::clamp(sample.color, 0.0f, 1.0f);
                const auto byte = [](float v) { return uint8_t(std::lround(v * 255.0f)); };
                // Over an empty target, blending leaves colour times alpha, and alpha times alpha
                // in the alpha channel. A colour of (0.2, 0.6, 1, 0.8) gives blue 0.8, green 0.48,
                // red 0.16 and alpha 0.64, so the bytes 204, 122, 41 and 163. The edge distance is
                // in shape units, which is why it is compared with pixel() and not with 1.
                return vulkan_test::expected_pixel_t{
                    {byte(c.b * c.a), byte(c.g * c.a), byte(c.r * c.a), byte(c.a * c.a)},
                    sample.edge <= window.pixel()};
            },
            3, 0.03, name);
    }
};

TEST_F(flat_shape_test, ArrowMatchesItsReference) {
    auto renderer = make<arrow_renderer_t>();
    const window_t window{{-1, -6}, 12};
    // A head of 2 leaves a shaft of 8, while 20 is longer than the arrow and makes all of it head.
    for (const float head : {2.0f, 20.0f}) {
        ArrowData arrow(Field(0, 0), Field(10, 0), {1, 0.5f, 0.25f, 1});
        arrow.width = 1;
        arrow.head = head;
        const auto image = draw([&](scope_t& scope) { renderer.draw(scope, arrow, window.transform()); });
        EXPECT_TRUE(matches(
            image, window,
            [&](glm::vec2 p) {
                return shape_reference::arrow({0, 0}, {10, 0}, 1, head, arrow.color, p);
            },
            "arrow_head_" + std::to_string(int(head))));
        EXPECT_GT(lit(image), 100u);
    }
}

TEST_F(flat_shape_test, PlayerMarkerMatchesItsReference) {
    auto renderer = make<player_marker_renderer_t>();
    const window_t window{{0, 0}, 10};
    const glm::vec4 primary(1, 0, 0, 1), secondary(0, 0, 1, 1);
    const locked_object_t<PlayerMarkerData> marker(Field(5, 5), std::pair(primary, secondary));
    constexpr float size = 4;
    struct case_t {
        float phase;
        float cutout;
    };
    std::map<float, my_vulkan::helpers::bgra_image_t> by_phase;
    // The first two cases differ by one whole turn of the phase. The other two switch the cutout
    // on, at an early and at a late phase.
    for (const case_t c : {case_t{0.25f, 0}, case_t{1.25f, 0}, case_t{0.25f, 1}, case_t{0.85f, 1}}) {
        const auto image = draw([&](scope_t& scope) {
            renderer.draw(scope, marker, size, c.phase, c.cutout, 0, window.transform());
        });
        EXPECT_TRUE(matches(
            image, window,
            [&](glm::vec2 p) {
                // The reference works in the marker's own units, with the centre at the origin:
                // the point (7, 5) becomes ((7 - 5) / 4, 0) = (0.5, 0). Point and centre are also
                // passed in normalised device coordinates.
                return shape_reference::player_marker((p - glm::vec2(5, 5)) / size, window.ndc(p),
                                                      window.ndc({5, 5}), primary, secondary, c.phase,
                                                      c.cutout, size);
            },
            "player_marker_" + std::to_string(c.phase) + "_" + std::to_string(c.cutout)));
        // Only pictures without a cutout are kept, under 0.25 and 1.25. Both are exact in binary,
        // so looking them up by a float key works.
        if (c.cutout == 0)
            by_phase.emplace(c.phase, image);
    }
    EXPECT_EQ(by_phase.at(0.25f).pixels, by_phase.at(1.25f).pixels)
        << "a whole turn more is the same picture";
}

TEST_F(flat_shape_test, RectangleMatchesItsReference) {
    auto renderer = make<rectangle_renderer_t>();
    const window_t window{{0, 0}, 10};
    const glm::vec4 colour(0.2f, 0.6f, 1.0f, 0.8f);
    // Three styles of the same rectangle. With none the image has to stay empty, which is checked
    // on its own below, since an edge allowance could hide a stray pixel.
    for (const auto style : {fill_style_t::none, fill_style_t::solid, fill_style_t::pattern}) {
        const locked_object_t<RectangleData> rectangle(glm::vec3(2, 3, 0), glm::vec3(8, 7, 0), colour, style,
                                                       coordinate_system_t{});
        const auto image = draw([&](scope_t& scope) { renderer.draw(scope, rectangle, window.transform()); });
        EXPECT_TRUE(matches(
            image, window,
            [&](glm::vec2 p) {
                return shape_reference::rectangle({2, 3}, {8, 7}, colour, int(style), p);
            },
            "rectangle_" + std::to_string(int(style))));
        if (style == fill_style_t::none)
            EXPECT_EQ(lit(image), 0u);
    }
}

TEST_F(flat_shape_test, CircleMatchesItsReference) {
    auto renderer = make<circle_renderer_t>();
    const window_t window{{-1.5f, -1.5f}, 3};
    struct case_t {
        const char* name;
        glm::vec2 rim;
        fill_style_t fill;
        float start, end;
        float line_width;
    };
    // The second rim point (0.6, 0.8) also lies at distance 1, since 0.36 + 0.64 = 1. The radius
    // stays the same while the direction from the centre to the rim is no longer an axis.
    const case_t cases[] = {
        {"right_half", {1, 0}, fill_style_t::solid, -90, 90, 0.1f},
        {"pattern_ring", {0.6f, 0.8f}, fill_style_t::pattern, -180, 180, 0.2f},
    };
    const glm::vec4 colour(1, 1, 0, 0.75f);
    for (const auto& c : cases) {
        locked_object_t<CircleData> circle(glm::vec2(0, 0), c.rim, colour, c.fill, coordinate_system_t{},
                                           c.line_width);
        circle([&](CircleData& data) {
            data.start_angle = c.start;
            data.end_angle = c.end;
        });
        const auto image = draw([&](scope_t& scope) { renderer.draw(scope, circle, window.transform()); });
        // The shape keeps its angles in degrees, but the reference expects radians.
        const float radians = shape_reference::pi / 180;
        EXPECT_TRUE(matches(
            image, window,
            [&](glm::vec2 p) {
                return shape_reference::circle({0, 0}, c.rim, colour, int(c.fill), c.line_width,
                                               c.start * radians, c.end * radians, p);
            },
            std::string("circle_") + c.name));
        // Picks out the half circle. The column next to the middle is left out, because the cut
        // may soften or round into it.
        if (c.start == -90) {
            // Only the half towards +x: nothing in the left half of the picture.
            for (uint32_t y = 0; y < side_pixels; ++y)
                for (uint32_t x = 0; x + 1 < side_pixels / 2; ++x)
                    ASSERT_EQ(image.pixels[y * image.row_bytes + x * 4 + 3], 0) << x << ", " << y;
            EXPECT_GT(lit(image), 500u);
        }
    }
}

TEST_F(flat_shape_test, BoxMatchesItsReference) {
    auto renderer = make<box_renderer_t>();
    struct case_t {
        const char* name;
        glm::vec2 tip;
        glm::vec2 corner0, corner1;
        window_t window;
    };
    // The corners are the ones worked out by hand for the geometry test, so the reference does not
    // depend on box_geometry(). Each window is wide enough for its tip: the first reaches up to
    // -1.5 + 8 = 6.5 for a tip at 5, the second across to -1 + 11 = 10 for a tip at 9.
    const case_t cases[] = {
        {"pointer_up", {2, 5}, {1.5f, 2}, {2.5f, 2}, {{-2, -1.5f}, 8}},
        {"pointer_right", {9, 1}, {4, 1.5f}, {4, 0.5f}, {{-1, -4.5f}, 11}},
    };
    const glm::vec4 colour(0.1f, 0.9f, 0.5f, 0.9f);
    for (const auto& c : cases) {
        const Box box{{0, 0}, {4, 2}, 0.5f, colour, c.tip, true, 1, true, 0.1f};
        const auto image = draw([&](scope_t& scope) { renderer.draw(scope, box, c.window.transform()); });
        EXPECT_TRUE(matches(
            image, c.window,
            [&](glm::vec2 p) {
                return shape_reference::box({0, 0}, {4, 2}, 0.5f, 0.1f, colour, true, c.corner0, c.corner1,
                                            c.tip, p);
            },
            std::string("box_") + c.name));
    }
}

TEST_F(flat_shape_test, PolylineMatchesItsReference) {
    auto renderer = make<polyline_renderer_t>();
    const window_t window{{0, 0}, 10};
    // The line has a colour per vertex and another for the whole draw, and the reference takes
    // both. They differ so that dropping either one shows.
    const glm::vec4 vertex_colour(1, 0.5f, 1, 0.9f), colour(0.9f, 0.6f, 0.2f, 1);
    const glm::vec2 feather(2, 0.5f);
    Polyline line;
    // Two points on one height make a line without a joint, which a simple formula can describe.
    line.add_point({1, 5}, 1.5f, vertex_colour);
    line.add_point({9, 5}, 1.5f, vertex_colour);
    const auto image =
        draw([&](scope_t& scope) { renderer.draw(scope, line, window.transform(), colour, feather); });
    EXPECT_TRUE(matches(
        image, window,
        [&](glm::vec2 p) {
            return shape_reference::straight_line({1, 5}, {9, 5}, 1.5f, colour, vertex_colour, feather, p);
        },
        "polyline"));
    // Drawing uploads the vertices and marks the line as clean, so the next draw can use the same
    // buffer.
    EXPECT_FALSE(line.is_dirty()) << "the line keeps the uploaded buffer";
}

TEST_F(flat_shape_test, PolygonMatchesItsReference) {
    auto renderer = make<polygon_renderer_t>();
    const window_t window{{0, 0}, 10};
    const glm::vec4 colour(0.5f, 0.25f, 1, 1);
    locked_object_t<PolygonData> polygon(colour);
    const std::map<std::string, glm::vec2> corners{{"a", {1, 1}}, {"b", {9, 2}}, {"c", {4, 8}}};
    polygon([&](PolygonData& data) {
        // The map is walked in key order, so the corners are added as a, b, c. A player is toggled
        // in first and given a position afterwards.
        for (const auto& [player, at] : corners) {
            data.toggle_player(player);
            data.set_position_for_player_id(at, player);
        }
    });
    const auto image = draw([&](scope_t& scope) { renderer.draw(scope, polygon, window.transform()); });
    EXPECT_TRUE(matches(
        image, window,
        [&](glm::vec2 p) {
            return shape_reference::triangle({1, 1}, {9, 2}, {4, 8}, colour, p);
        },
        "polygon"));
}

// Shapes that show nothing are not submitted: a drag's first shape has both ends at one point,
// where the formulas divide by zero.
TEST_F(flat_shape_test, ShapesWithoutExtentAreNotSubmitted) {
    auto arrows = make<arrow_renderer_t>();
    auto circles = make<circle_renderer_t>();
    auto boxes = make<box_renderer_t>();
    auto lines = make<polyline_renderer_t>();
    auto polygons = make<polygon_renderer_t>();
    const glm::mat4 transform = window_t{{0, 0}, 10}.transform();
    // Start and end are the same point, so the arrow has no length to divide by.
    const ArrowData arrow(Field(3, 3), Field(3, 3), {1, 1, 1, 1});
    // The rim point equals the centre. A radius of 0 draws nothing, even with a line width of 0.5.
    const locked_object_t<CircleData> circle(glm::vec2(4, 4), glm::vec2(4, 4), glm::vec4(1),
                                             fill_style_t::solid, coordinate_system_t{}, 0.5f);
    // A box without area is dropped together with its pointer, although the tip lies 3 units away
    // in x and y.
    const Box box{{2, 2}, {2, 2}, 0, glm::vec4(1), {5, 5}, true, 1, true, 0.1f};
    // One missing dimension is enough: this box is 4 wide and 0 high.
    const Box flat{{2, 2}, {6, 2}, 0, glm::vec4(1), {0, 0}, false, 0, false, 0.1f};
    const Polyline empty;
    // Two corners enclose no area, so there is no triangle to draw.
    locked_object_t<PolygonData> two_corners(glm::vec4(1));
    two_corners([](PolygonData& data) {
        data.toggle_player("a");
        data.toggle_player("b");
        data.set_position_for_player_id({5, 5}, "b");
    });
    const auto image = draw([&](scope_t& scope) {
        arrows.draw(scope, arrow, transform);
        circles.draw(scope, circle, transform);
        boxes.draw(scope, box, transform);
        boxes.draw(scope, flat, transform);
        lines.draw(scope, empty, transform, glm::vec4(1), {0, 0});
        polygons.draw(scope, two_corners, transform);
    });
    // Counts cannot be negative, so a sum of zero means that none of the five renderers claimed a
    // set.
    EXPECT_EQ(arrows.buffer_count() + circles.buffer_count() + boxes.buffer_count() + lines.buffer_count() +
                  polygons.buffer_count(),
              0u);
    EXPECT_EQ(lit(image), 0u);
    EXPECT_FALSE(arrow_geometry(arrow));
    EXPECT_FALSE(circle_strip(circle.copy()));
    EXPECT_FALSE(box_geometry(box));
}

TEST_F(flat_shape_test, PolylineBufferIsKeptAndOfOneType) {
    auto renderer = make<polyline_renderer_t>();
    const glm::mat4 transform = window_t{{0, 0}, 10}.transform();
    Polyline line({{1, 1}, {5, 5}, {9, 1}}, false, 0.5f);
    std::shared_ptr<my_vulkan::buffer_t> first;
    // Reads the cached buffer and fails if the line wants a new upload, so it may be called only
    // after the line was drawn and before it changes again.
    const auto kept = [&] {
        const auto record = line.update_buffer([](auto, const auto&) -> std::any {
            ADD_FAILURE() << "uploaded again";
            return {};
        });
        return std::any_cast<std::shared_ptr<my_vulkan::buffer_t>>(*record.buffer);
    };
    // Each frame begins the same phase, which frees the set used by the previous one. That is why
    // a single set is enough for the whole test.
    const auto frame = [&](const Polyline& drawn) {
        renderer.begin_phase({0, 0});
        draw([&](scope_t& scope) { renderer.draw(scope, drawn, transform, glm::vec4(1), {0.1f, 0.1f}); });
    };
    frame(line);
    first = kept();
    EXPECT_EQ(first->size(), line.vertices().size() * sizeof(Polyline::Vertex));
    frame(line);
    EXPECT_EQ(kept(), first) << "an unchanged line draws from the same buffer";
    renderer.begin_phase({0, 0});
    // Beginning the phase frees the set but leaves its vertex buffer in place, so buffer() shows
    // the one that the line owns too.
    EXPECT_EQ(renderer.buffer().vertex_buffer, first) << "the set shares it";
    line.add_point({9, 9}, 0.5f);
    frame(line);
    // The new point made the line dirty and the draw uploaded it again. As first still holds the
    // old buffer, the new one cannot have the same address.
    EXPECT_NE(kept(), first);
    EXPECT_EQ(renderer.buffer_count(), 1u);

    // A cache of another type is a bad cast, and nothing is claimed or recorded.
    Polyline foreign({{1, 1}, {5, 5}}, false, 0.5f);
    // Puts an int where the renderer expects a shared buffer. The line now counts as uploaded, so
    // the draw takes the cached value and its cast throws.
    foreign.update_buffer([](auto, const auto&) -> std::any { return 42; });
    renderer.begin_phase({0, 0});
    const auto image = draw([&](scope_t& scope) {
        // The exception is caught inside the callback, so the frame is still finished and can be
        // read back.
        EXPECT_THROW(renderer.draw(scope, foreign, transform, glm::vec4(1), {0, 0}), std::bad_any_cast);
    });
    EXPECT_EQ(lit(image), 0u);
    (void)renderer.buffer();
    // buffer() makes a new set only if none is free. Had the failed draw claimed the single set,
    // the count would now be 2.
    EXPECT_EQ(renderer.buffer_count(), 1u) << "the set stayed free";
}

TEST_F(flat_shape_test, SteadyFramesCreateNothing) {
    auto arrows = make<arrow_renderer_t>();
    auto markers = make<player_marker_renderer_t>();
    auto rectangles = make<rectangle_renderer_t>();
    auto circles = make<circle_renderer_t>();
    auto boxes = make<box_renderer_t>();
    auto lines = make<polyline_renderer_t>();
    auto polygons = make<polygon_renderer_t>();
    const glm::mat4 transform = window_t{{0, 0}, 10}.transform();
    const ArrowData arrow(Field(1, 1), Field(8, 3), {1, 0, 0, 1});
    const locked_object_t<PlayerMarkerData> marker(Field(5, 5),
                                                   std::pair(glm::vec4(1), glm::vec4(0, 0, 1, 1)));
    const locked_object_t<RectangleData> rectangle(glm::vec3(1, 1, 0), glm::vec3(4, 4, 0),
                                                   glm::vec4(0, 1, 0, 0.5f), fill_style_t::pattern,
                                                   coordinate_system_t{});
    const locked_object_t<CircleData> circle(glm::vec2(6, 6), glm::vec2(8, 6), glm::vec4(1),
                                             fill_style_t::solid, coordinate_system_t{}, 0.3f);
    const Box box{{2, 6}, {5, 8}, 0.3f, glm::vec4(1, 1, 0, 1), {6, 9}, true, 1, true, 0.1f};
    const Polyline line({{1, 9}, {5, 7}, {9, 9}}, false, 0.3f);
    locked_object_t<PolygonData> polygon(glm::vec4(0, 1, 1, 0.5f));
    polygon([](PolygonData& data) {
        // The first element is spelled out as a pair, which fixes the type of the list for the two
        // braced ones after it.
        for (const auto& [player, at] : {std::pair("a", glm::vec2(6, 1)), {"b", {9, 1}}, {"c", {8, 4}}}) {
            data.toggle_player(player);
            data.set_position_for_player_id(at, player);
        }
    });
    // A polygon is drawn as separate triangles, the other six shapes as strips. Depth is not
    // tested, so the order of drawing decides what lies on top.
    for (const auto& [settings, topology] :
         {std::pair(arrows.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(markers.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(rectangles.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(circles.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(boxes.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(lines.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP),
          std::pair(polygons.settings(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)}) {
        EXPECT_FALSE(settings.depth_test);
        EXPECT_EQ(settings.blending, my_vulkan::blending_t::alpha);
        EXPECT_EQ(settings.topology, topology);
    }
    // Made after the renderers and shapes, just ahead of the loop whose creations it is meant to
    // compare.
    const vulkan_test::creation_count_t created;
    std::size_t after_two = 0;
    for (int frame = 0; frame < 100; ++frame) {
        // The phase alternates between 0 and 1. Frames 0 and 1 create the sets of both phases, and
        // from frame 2 on each phase finds its own again.
        const my_vulkan::basic_renderer_phase_t phase{0, uint64_t(frame % 2)};
        arrows.begin_phase(phase);
        markers.begin_phase(phase);
        rectangles.begin_phase(phase);
        circles.begin_phase(phase);
        boxes.begin_phase(phase);
        lines.begin_phase(phase);
        polygons.begin_phase(phase);
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& target_scope) {
            auto& scope = target_scope.scope;
            arrows.draw(scope, arrow, transform);
            // The marker's phase changes with each frame, so new uniform values must get by
            // without new objects as well.
            markers.draw(scope, marker, 1, float(frame) / 100, 0.5f, 0, transform);
            rectangles.draw(scope, rectangle, transform);
            circles.draw(scope, circle, transform);
            boxes.draw(scope, box, transform);
            lines.draw(scope, line, transform, glm::vec4(1), {0.5f, 0.1f});
            polygons.draw(scope, polygon, transform);
        });
        // A phase comes round only after the frame that last used its sets is done.
        device().wait_idle();
        (void)target.read_bgra(true);
        // The count after two frames is the mark that the remaining 98 frames have to keep.
        if (frame == 1)
            after_two = created.get();
        else if (frame > 1)
            ASSERT_EQ(created.get(), after_two) << "frame " << frame;
    }
    // Without this check a counter stuck at zero would pass the comparison above.
    EXPECT_GT(after_two, 0u);
    for (const std::size_t sets :
         {arrows.buffer_count(), markers.buffer_count(), rectangles.buffer_count(), circles.buffer_count(),
          boxes.buffer_count(), lines.buffer_count(), polygons.buffer_count()})
        EXPECT_EQ(sets, 2u) << "one set per phase in flight";
}

} // namespace flat_shapes
