/*
 * Checks the renderers for images, text and ballistic arrows against their compiled shaders and
 * against pixels worked out on the CPU. One test compares uniform bytes and vertex inputs with
 * shader reflection and draws nothing. The drawing tests record into an offscreen target, read the
 * image back and compare it with an expected colour per pixel, leaving room at edges where
 * filtering or blending decides. Renderers take a buffer set per draw from the current phase, and
 * begin_phase makes that phase's sets available again; the tests on lifetime and on steady frames
 * rest on this rule.
 */
#include "renderer/vulkan/renderers/textured_renderers.hpp"

#include "renderer/vulkan/renderers/ballistic_arrow_renderer.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <gtest/gtest.h>

#include "generated/resources/resources.hpp"
#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "support/spirv_reflect.hpp"
#include "support/textured_reference.hpp"
#include "support/vulkan_creation_count.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_offscreen.hpp"
#include "support/vulkan_readback.hpp"

namespace textured {

using namespace korvane::vulkan;
using korvane::DistanceFieldFont;
using scope_t = my_vulkan::command_buffer_t::scope_t;

constexpr uint32_t side_pixels = vulkan_test::offscreen_test_t::side_pixels;

// Built once for the binary: the distance transform runs over the whole atlas.
std::shared_ptr<const DistanceFieldFont> shared_font() {
    // A function-local static is built on the first call, so a run filtered to tests without text
    // doesn't pay for the font. Renderers share this one object through the pointer.
    static const auto font =
        std::make_shared<const DistanceFieldFont>(resources::get_nanum_gothic_regular_font_data(false));
    return font;
}

// A colour blended by alpha over nothing, as bytes in memory order.
vulkan_test::bgra_t over_nothing(glm::vec4 c) {
    // Clamping comes before the multiplication so that every product stays within 0 to 1 and fits
    // a byte.
    c = glm::clamp(c, 0.0f, 1.0f);
    const auto byte = [](float v) { return uint8_t(std::lround(v * 255.0f)); };
    // Alpha is multiplied by itself because the blend weighs the alpha channel by source alpha
    // like the colours. An alpha of 0.6 therefore ends as 0.36, stored as 92.
    return {byte(c.b * c.a), byte(c.g * c.a), byte(c.r * c.a), byte(c.a * c.a)};
}

// ---- Tables, without drawing ----

TEST(TexturedTables, UniformBlocksAndVertexInputsMatchTheCompiledShaders) {
    using vulkan_test::serialised;
    // Numbered 1 to 16 in column order, the order in which both the block and the expected list
    // hold a matrix. A transposed matrix would give other values.
    glm::mat4 matrix;
    std::vector<double> sixteen;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            matrix[c][r] = float(1 + 4 * c + r);
            sixteen.push_back(1 + 4 * c + r);
        }
    // One row per renderer: both shaders, both blocks as serialised by the host, the values
    // expected under each shader member name, and the vertex layout with its stride.
    struct case_t {
        const char* name;
        std::vector<std::byte> vertex_shader, fragment_shader;
        std::vector<std::byte> vertex_bytes, fragment_bytes;
        std::map<std::string, std::vector<double>> vertex, fragment;
        my_vulkan::vertex_layout_t layout;
        uint32_t stride;
        std::vector<std::string> inputs; // by location
    };
    // The numbers are markers and need not make sense as opacity or shininess, since nothing is
    // drawn from them. Within a block they differ, so two exchanged members of one type are
    // noticed.
    const case_t cases[] = {
        {"image_renderer",
         resources::get_image_renderer_vertex_shader(false),
         resources::get_image_renderer_fragment_shader(false),
         serialised(image_renderer_vertex_uniforms_t{matrix}),
         serialised(image_renderer_fragment_uniforms_t{2, 3, true}),
         {{"modelview", sixteen}},
         {{"opacity", {2}}, {"fade", {3}}, {"is_bgr", {1}}},
         my_vulkan::make_attribute_descriptions<image_renderer_vertex_t>(),
         16,
         {"vec2", "vec2"}},
        {"df_font_renderer",
         resources::get_df_font_renderer_vertex_shader(false),
         resources::get_df_font_renderer_fragment_shader(false),
         serialised(df_font_vertex_uniforms_t{matrix}),
         serialised(df_font_fragment_uniforms_t{{1, 2, 3, 4}}),
         {{"transform", sixteen}},
         {{"color", {1, 2, 3, 4}}},
         my_vulkan::make_attribute_descriptions<DistanceFieldFont::vertex_t>(),
         32,
         {"vec2", "vec2", "vec4"}},
        {"ballistic_arrow",
         resources::get_ballistic_arrow_vertex_shader(false),
         resources::get_ballistic_arrow_fragment_shader(false),
         serialised(ballistic_arrow_vertex_uniforms_t{matrix, {17, 18, 19}}),
         serialised(
             ballistic_arrow_fragment_uniforms_t{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 13, 14}),
         {{"transform", sixteen}, {"camera_position", {17, 18, 19}}},
         {{"light_direction", {1, 2, 3}},
          {"ambient_color", {4, 5, 6}},
          {"diffuse_color", {7, 8, 9}},
          {"specular_color", {10, 11, 12}},
          {"shininess", {13}},
          {"opacity", {14}}},
         my_vulkan::make_attribute_descriptions<korvane::shapes::BallisticArrowData::vertex_t>(),
         24,
         {"vec3", "vec3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vertex block is expected at binding 0 and the fragment block below at binding 1.
        vulkan_test::expect_block_matches(c.vertex_shader, std::string(c.name) + "_vertex_shader", 0,
                                          c.vertex_bytes, c.vertex);
        vulkan_test::expect_block_matches(c.fragment_shader, std::string(c.name) + "_fragment_shader", 1,
                                          c.fragment_bytes, c.fragment);
        EXPECT_EQ(c.layout.binding.stride, c.stride);
        const auto inputs =
            vulkan_test::reflect(c.vertex_shader, std::string(c.name) + "_vertex_inputs").at("inputs");
        ASSERT_EQ(inputs.size(), c.inputs.size());
        ASSERT_EQ(c.layout.attributes.size(), c.inputs.size());
        // Running end of the attributes so far. For vec2, vec2, vec4 the expected offsets are 0, 8
        // and 16, and the sum of 32 must equal the stride, so the host struct may have no gaps or
        // trailing members.
        uint32_t offset = 0;
        for (std::size_t i = 0; i < c.layout.attributes.size(); ++i) {
            const auto& attribute = c.layout.attributes[i];
            EXPECT_EQ(attribute.location, i);
            EXPECT_EQ(attribute.offset, offset) << "packed in member order";
            offset += c.inputs[i] == "vec2" ? 8 : c.inputs[i] == "vec3" ? 12 : 16;
        }
        EXPECT_EQ(offset, c.stride);
        // Reflection need not list the inputs in location order, so each one is matched through
        // its own location.
        for (const auto& input : inputs)
            EXPECT_EQ(input.at("type"), c.inputs.at(input.at("location").get<std::size_t>()));
    }
    // Four vec3s start at 0, 16, 32 and 48. The two floats follow at 60 and 64, which ends the
    // block at 68 and makes an 80-byte buffer.
    const auto fragment = serialised(ballistic_arrow_fragment_uniforms_t{});
    EXPECT_EQ(fragment.size(), 68u);
    EXPECT_EQ(my_vulkan::std140_buffer_size(fragment.size()), 80u);
    EXPECT_EQ(serialised(ballistic_arrow_vertex_uniforms_t{}).size(), 76u);
}

using textured_test = vulkan_test::offscreen_test_t;

// ---- Images ----

constexpr uint32_t blocks = 4, block_texels = 4, texels = blocks * block_texels;

// Distinct colours, the first pure red, one not opaque.
glm::vec4 block_colour(uint32_t bx, uint32_t by) {
    // Blocks are numbered row by row. As 7 and 16 share no factor, i * 7 % 16 is different for all
    // sixteen blocks, so blue alone tells them apart. Block 5 is the one with alpha 0.6.
    const uint32_t i = by * blocks + bx;
    if (i == 0)
        return {1, 0, 0, 1};
    return {float(bx) / 3, float(by) / 3, float((i * 7) % 16) / 15, i == 5 ? 0.6f : 1.0f};
}

// Pixel rows from the top, columns from the left.
glm::mat4 pixel_transform() {
    // Bottom and top are passed as side_pixels and 0, which turns y around: row 0 goes to +1, the
    // top of the image, and the last row's lower edge to -1.
    return glm::ortho(0.0f, float(side_pixels), float(side_pixels), 0.0f, -1.0f, 1.0f);
}

TEST_F(textured_test, ImageShowsItsTexelsSwappedFadedAndOpaqueAsAsked) {
    image_renderer_t renderer(output(), my_vulkan::blending_t::alpha,
                              image_renderer_t::load_shaders(device().get()));
    EXPECT_EQ(renderer.settings().topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_FALSE(renderer.settings().depth_test);

    // Memory order blue, green, red, alpha: the texture samples as the block colour.
    std::vector<uint8_t> pixels(texels * texels * 4);
    for (uint32_t y = 0; y < texels; ++y)
        for (uint32_t x = 0; x < texels; ++x) {
            const glm::vec4 c = block_colour(x / block_texels, y / block_texels);
            const auto byte = [](float v) { return uint8_t(std::lround(v * 255.0f)); };
            uint8_t* p = &pixels[(y * texels + x) * 4];
            p[0] = byte(c.b), p[1] = byte(c.g), p[2] = byte(c.r), p[3] = byte(c.a);
        }
    // Arguments after the extent are 4 bytes per texel and the bytes of one row.
    my_vulkan::helpers::texture_image_t texture(device(), {texels, texels}, 4, texels * 4);
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    texture.upload(pool, pixels.data(), pixels.size(), false);
    // Takes the block's first texel from the uploaded bytes rather than from block_colour, so the
    // expectation includes the rounding to bytes. Bytes 2, 1, 0 are read as red, green, blue.
    const auto sampled = [&](uint32_t bx, uint32_t by) {
        const uint8_t* p = &pixels[(by * block_texels * texels + bx * block_texels) * 4];
        return glm::vec4(p[2], p[1], p[0], p[3]) / 255.0f;
    };

    struct case_t {
        const char* name;
        float scale;
        image_renderer_fragment_uniforms_t fragment;
    };
    // The braces hold opacity, fade and is_bgr in that order. With is_bgr false the shader
    // exchanges red and blue; with true the sample is shown as it is.
    const case_t cases[] = {
        {"one_to_one_swapped", 1, {1, 1, false}}, {"one_to_one_as_sampled", 1, {1, 1, true}},
        {"twice_swapped", 2, {1, 1, false}},      {"faded", 1, {1, 0.5f, false}},
        {"half_opaque", 2, {0.5f, 1, false}},     {"faded_and_half_opaque", 1, {0.5f, 0.5f, true}},
    };
    // A whole-pixel corner together with whole scales puts the quad's edges on pixel borders,
    // which is what makes the exact count of lit pixels below possible.
    const glm::vec2 corner(8, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const float size = texels * c.scale;
        const glm::vec2 far = corner + size;
        // Strip order: the first three corners form one triangle and the last three the other,
        // with texture coordinates covering the whole image.
        const std::vector<image_renderer_vertex_t> strip{
            {corner, {0, 0}}, {{corner.x, far.y}, {0, 1}}, {{far.x, corner.y}, {1, 0}}, {far, {1, 1}}};
        const auto image = draw([&](scope_t& scope) {
            // Starting the same phase again for each case lets the renderer reuse the set of the
            // case before.
            renderer.begin_phase({0, 0});
            renderer.draw(texture.descriptor(), strip, {pixel_transform()}, c.fragment, scope);
        });
        EXPECT_TRUE(vulkan_test::image_matches_but_edges(
            image,
            [&](uint32_t x, uint32_t y) -> vulkan_test::expected_pixel_t {
                // Goes from the pixel's centre back to texels. At scale 2, pixel column 8 has its
                // centre at 8.5, which is (8.5 - 8) / 2 = 0.25 texels from the left edge.
                const glm::vec2 p = (glm::vec2(x, y) + 0.5f - corner) / c.scale; // in texels
                if (p.x < 0 || p.y < 0 || p.x >= texels || p.y >= texels)
                    return {};
                // Filtering mixes neighbouring blocks within a texel or so of their border.
                const glm::vec2 in_block = glm::mod(p, float(block_texels));
                // At one to one the texel centres in a block are 0.5, 1.5, 2.5 and 3.5, so the two
                // middle ones are held to the exact colour and the outer ones count as border.
                const bool border = glm::min(in_block.x, in_block.y) < 1.25f ||
                                    glm::max(in_block.x, in_block.y) > block_texels - 1.25f;
                glm::vec4 colour = sampled(uint32_t(p.x) / block_texels, uint32_t(p.y) / block_texels);
                if (!c.fragment.is_bgr)
                    colour = {colour.b, colour.g, colour.r, colour.a};
                // Fade scales all four channels while opacity scales alpha only. An opaque colour
                // faded by 0.5 gets alpha 0.5 and, once blended, a quarter of its colour; half
                // opacity alone leaves half.
                colour *= c.fragment.fade;
                colour.a *= c.fragment.opacity;
                return {over_nothing(colour), border};
            },
            2, 1.0, std::string("image_") + c.name));
        // No block has an alpha of zero, so every covered pixel is lit: 256 at scale 1 and 1024 at
        // scale 2.
        EXPECT_EQ(lit(image), std::size_t(size * size));
    }
    // The red block itself, read back through the swap: shown blue.
    const std::vector<image_renderer_vertex_t> strip{
        {{0, 0}, {0, 0}}, {{0, 64}, {0, 0.25f}}, {{64, 0}, {0.25f, 0}}, {{64, 64}, {0.25f, 0.25f}}};
    const auto red_block = draw([&](scope_t& scope) {
        renderer.begin_phase({0, 0});
        renderer.draw(texture.descriptor(), strip, {pixel_transform()}, {1, 1, false}, scope);
    });
    // row_bytes / 4 is the row length in pixels, padding included, so it is used here instead of
    // side_pixels. Byte 0 of a pixel is blue and byte 2 red.
    EXPECT_EQ(red_block.pixels[(32 * red_block.row_bytes / 4 + 32) * 4 + 0], 255) << "blue";
    EXPECT_EQ(red_block.pixels[(32 * red_block.row_bytes / 4 + 32) * 4 + 2], 0) << "red";
}

TEST_F(textured_test, ImageKeepsItsTextureAliveUntilThePhaseReturns) {
    image_renderer_t renderer(output(), my_vulkan::blending_t::alpha,
                              image_renderer_t::load_shaders(device().get()));
    auto texture = std::make_shared<my_vulkan::helpers::texture_image_t>(device(), VkExtent2D{2, 2}, 4, 8);
    const std::vector<uint8_t> white(16, 255);
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    texture->upload(pool, white.data(), white.size(), false);
    // A weak pointer observes the texture without owning it, so it expires as soon as the renderer
    // drops the reference handed to it with the draw.
    const std::weak_ptr<my_vulkan::helpers::texture_image_t> watch = texture;
    const std::vector<image_renderer_vertex_t> strip{
        {{-1, -1}, {0, 0}}, {{-1, 1}, {0, 1}}, {{1, -1}, {1, 0}}, {{1, 1}, {1, 1}}};
    renderer.begin_phase({0, 1});
    const auto image = draw([&](scope_t& scope) {
        renderer.draw(texture->descriptor(), strip, {}, {1, 1, true}, scope, std::exchange(texture, nullptr));
        // Too few vertices for a triangle: nothing is claimed.
        renderer.draw(watch.lock()->descriptor(), {strip[0], strip[1]}, {}, {1, 1, true}, scope);
    });
    // The default vertex block leaves positions unchanged, so corners at -1 and 1 cover the whole
    // target.
    EXPECT_EQ(lit(image), side_pixels * side_pixels);
    // Of the two draws recorded only the first took a buffer set; two vertices make no triangle.
    EXPECT_EQ(renderer.buffer_count(), 1u);
    renderer.begin_phase({0, 0});
    EXPECT_FALSE(watch.expired()) << "another phase leaves the set claimed";
    renderer.begin_phase({0, 1});
    EXPECT_TRUE(watch.expired()) << "the set let go when its phase came round";
}

// ---- Text ----

struct text_case_t {
    // The name appears in the trace and in the label given to the image comparison.
    const char* name;
    float size; // one line height, in viewport units (the viewport is 2 high)
    glm::vec2 position;
};

TEST_F(textured_test, TextMatchesTheAtlasThroughItsSoftOutline) {
    const auto font = shared_font();
    df_font_renderer_t renderer(output(), font, df_font_renderer_t::load_shaders(device().get()));
    EXPECT_EQ(renderer.settings().topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_EQ(renderer.settings().blending, my_vulkan::blending_t::alpha);
    const auto& atlas = font->texture_data();
    const uint32_t atlas_w = font->texture_size().first, atlas_h = font->texture_size().second;
    const glm::vec4 colour(1, 0.5f, 0.25f, 0.9f);
    const text_case_t cases[] = {{"small", 1.0f, {-0.9f, -0.2f}}, {"large", 1.6f, {-0.97f, -0.4f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from the same arguments as the draw below, so this is the transform from font
        // pixels to the viewport which the renderer applies; the checks then run it backwards.
        const glm::mat4 m = font->calc_transform("Ag", c.position, c.size, 1, false);
        const auto layout = font->calc_vertices("Ag");
        renderer.begin_phase({0, 0});
        const auto image =
            draw([&](scope_t& scope) { renderer.draw(scope, "Ag", colour, c.position, c.size, 1, false); });
        // Both cases start the same phase, so the second one takes over the first one's set and
        // the count stays at 1.
        EXPECT_EQ(renderer.buffer_count(), 1u) << "one indexed draw";
        const glm::mat4 to_font = glm::inverse(m);
        // Font pixels at a pixel position.
        const auto font_at = [&](glm::vec2 pixel) {
            // Takes a pixel position to the range -1 to 1, turning y around because rows count
            // downwards while the viewport's y points up.
            const glm::vec2 ndc(pixel.x / side_pixels * 2 - 1, 1 - pixel.y / side_pixels * 2);
            return glm::vec2(to_font * glm::vec4(ndc, 0, 1));
        };
        // The quads over a position, in drawing order.
        const auto quads_at = [&](glm::vec2 f) {
            std::vector<std::size_t> found;
            // Each glyph has four vertices; the first and third are opposite corners and are
            // enough to describe the rectangle.
            for (std::size_t q = 0; q < layout.vertices.size(); q += 4) {
                const auto& v0 = layout.vertices[q];     // (x0, y0), (s0, t0)
                const auto& v2 = layout.vertices[q + 2]; // (x1, y1), (s1, t1)
                // One side of each range is open, so a position on the edge shared by two
                // adjoining quads belongs to just one of them. Font y points up, hence v0 holds
                // the larger y.
                if (f.x >= v0.position.x && f.x < v2.position.x && f.y <= v0.position.y &&
                    f.y > v2.position.y)
                    found.push_back(q);
            }
            return found;
        };
        // The distance value quad q gives at a pixel position, inside the quad or not (a pixel
        // beside the quad still takes part in the derivatives of its 2 x 2 block).
        const auto sample = [&](std::size_t q, uint32_t px, uint32_t py) {
            const glm::vec2 f = font_at({float(px) + 0.5f, float(py) + 0.5f});
            const auto& v0 = layout.vertices[q];
            const auto& v2 = layout.vertices[q + 2];
            // Texture coordinates run linearly between the two corners. Nothing is clamped, so a
            // position outside the quad continues along the same slope, as a helper pixel does on
            // the GPU.
            const glm::vec2 st =
                v0.texcoord + (f - v0.position) / (v2.position - v0.position) * (v2.texcoord - v0.texcoord);
            return textured_reference::bilinear(atlas.data(), atlas_w, atlas_h, st.x, st.y);
        };
        EXPECT_TRUE(vulkan_test::image_matches_but_edges(
            image,
            [&](uint32_t x, uint32_t y) -> vulkan_test::expected_pixel_t {
                const auto quads = quads_at(font_at({float(x) + 0.5f, float(y) + 0.5f}));
                if (quads.empty())
                    return {};
                // The last quad found is drawn on top. Where several overlap the pixel is also
                // marked as outline below, since a single quad can't predict the blend.
                const std::size_t q = quads.back();
                const float d = sample(q, x, y);
                // The rate of change as the fragment stage sees it: across the pixel's 2 x 2
                // block, within its row and within its column.
                const float dx = sample(q, x | 1, y) - sample(q, x & ~1u, y);
                const float dy = sample(q, x, y | 1) - sample(q, x, y & ~1u);
                // The sum of both absolute derivatives is what fwidth returns in a shader.
                const float w = std::abs(dx) + std::abs(dy);
                const float coverage = textured_reference::text_coverage(d, w);
                // Where quads overlap both blend.
                const bool outline = quads.size() > 1 || std::abs(d - 0.5f) < 2 * w + 0.02f;
                return {over_nothing({glm::vec3(colour), coverage * colour.a}), outline};
            },
            8, 0.05, std::string("text_") + c.name));
        // Guards against an image that matches only because little was drawn. The bound grows with
        // the area: more than 60 pixels for size 1.0 and more than 153 for 1.6.
        EXPECT_GT(lit(image), std::size_t(60 * c.size * c.size)) << "the glyphs show";
    }
}

TEST_F(textured_test, TextWithoutGlyphsRecordsNothing) {
    df_font_renderer_t renderer(output(), shared_font(), df_font_renderer_t::load_shaders(device().get()));
    const auto image = draw([&](scope_t& scope) {
        renderer.draw(scope, "", glm::vec4(1), {0, 0}, 0.5f, 1, true);
        // A colour code on its own is consumed without producing a glyph, so this draw is as empty
        // as the one before it.
        renderer.draw(scope, "#FF0000FF", glm::vec4(1), {0, 0}, 0.5f, 1, true);
        renderer.draw(scope, DistanceFieldFont::vertices_t{}, glm::vec4(1), glm::mat4(1));
    });
    // None of the three draws may claim a buffer set, be it from an empty string, a lone code or
    // an empty vertex list.
    EXPECT_EQ(renderer.buffer_count(), 0u);
    EXPECT_EQ(lit(image), 0u);
    // Text from outside never throws out of a draw.
    const auto garbled = draw([&](scope_t& scope) {
        // The string mixes bytes that are not valid UTF-8, a colour code that is too short, and a
        // lead byte with nothing after it. Something must still be drawn.
        EXPECT_NO_THROW(renderer.draw(scope, "\xff\xfe#12\xc3", glm::vec4(1), {-0.9f, 0}, 0.5f, 1, false));
    });
    EXPECT_GT(lit(garbled), 0u);
}

// Checks the atlas image right after construction, before any draw: one byte per texel, 1024
// texels wide and already in the layout for sampling. The last line compares addresses, so the
// renderer must hold the shared font itself and not a copy.
TEST_F(textured_test, AtlasTextureIsTheFontsBytes) {
    df_font_renderer_t renderer(output(), shared_font(), df_font_renderer_t::load_shaders(device().get()));
    EXPECT_EQ(renderer.atlas().image.format(), VK_FORMAT_R8_UNORM);
    EXPECT_EQ(renderer.atlas().image.layout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(renderer.atlas().image.extent().width, 1024u);
    EXPECT_EQ(&renderer.font(), shared_font().get());
}

} // namespace textured

namespace textured {

class textured_depth_test : public vulkan_test::offscreen_test_t {
protected:
    // TEST_F default-constructs its fixture, so the base's constructor argument has to be supplied
    // by a class of its own.
    textured_depth_test() : offscreen_test_t(true) {}
};

// Once every phase has its sets, frames make no Vulkan objects: the atlas is not uploaded again
// and an unchanged arrow keeps its strips.
TEST_F(textured_depth_test, SteadyFramesCreateNothing) {
    df_font_renderer_t text(output(), shared_font(), df_font_renderer_t::load_shaders(device().get()));
    image_renderer_t images(output(), my_vulkan::blending_t::alpha,
                            image_renderer_t::load_shaders(device().get()));
    ballistic_arrow_renderer_t arrows(output(), ballistic_arrow_renderer_t::load_shaders(device().get()));
    const korvane::locked_object_t<korvane::shapes::BallisticArrowData> arrow(
        glm::vec3(0), glm::vec3(10, 0, 0), glm::vec4(1, 0, 0, 1));
    // Looks straight down the z axis at the arrow, which runs from x = 0 to 10. Centred on x = 5
    // with 7 units to each side, the view leaves 2 units beyond both ends. The ZO variant gives
    // the 0 to 1 depth range Vulkan uses.
    const glm::mat4 field = glm::orthoRH_ZO(-7.0f, 7.0f, -7.0f, 7.0f, 1.0f, 100.0f) *
                            glm::lookAt(glm::vec3(5, 0, 50), glm::vec3(5, 0, 4), glm::vec3(0, 1, 0));
    // The image renderer borrows the font's atlas, so this test needs no texture of its own.
    const auto& atlas = text.atlas();
    const std::vector<image_renderer_vertex_t> strip{
        {{-1, -1}, {0, 0}}, {{-1, 0}, {0, 1}}, {{0, -1}, {1, 0}}, {{0, 0}, {1, 1}}};
    // Created after the three renderers, so that the counting covers the frames and not the setup.
    const vulkan_test::creation_count_t created;
    std::size_t after_two = 0;
    for (int frame = 0; frame < 12; ++frame) {
        // Two phases alternate, as with two frames in flight. Frames 0 and 1 each meet a fresh
        // phase and may create their sets; from frame 2 on every phase comes round again.
        const my_vulkan::basic_renderer_phase_t phase{0, uint64_t(frame % 2)};
        text.begin_phase(phase);
        images.begin_phase(phase);
        arrows.begin_phase(phase);
        (void)draw([&](scope_t& scope) {
            arrows.draw(scope, arrow, field, glm::vec3(5, 0, 50));
            images.draw(atlas.descriptor(), strip, {}, {1, 1, true}, scope);
            // The last letter runs from A to L, so the vertices differ between frames while their
            // number stays the same. New glyph data must go into the existing buffers.
            text.draw(scope, std::string("Frame ") + char('A' + frame), glm::vec4(1), {-0.9f, 0.5f}, 0.3f, 1,
                      false);
        });
        // The count after the second frame is the reference, and the frames that follow must leave
        // it unchanged.
        if (frame == 1)
            after_two = created.get();
        else if (frame > 1)
            ASSERT_EQ(created.get(), after_two) << "frame " << frame;
    }
    // One draw per frame in each of two phases makes two sets, for the text and likewise for the
    // images.
    EXPECT_EQ(text.buffer_count(), 2u);
    EXPECT_EQ(images.buffer_count(), 2u);
    EXPECT_EQ(arrows.buffer_count(), 8u) << "four strips per phase in flight";
}

} // namespace textured
