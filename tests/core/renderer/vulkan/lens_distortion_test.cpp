/*
 * Checks the lens distortion drawing in three stages: the render area arithmetic against a table,
 * the C++ uniform and vertex layouts against the compiled shaders, and the drawn pixels against a
 * CPU model of the lens. For the last stage the fixture uploads a checkerboard, each case draws it
 * through one shared renderer and reads the image back, and each output pixel is mapped through
 * the model to the texel it should show. Pixels whose texel lies near a cell edge are left out, so
 * that a mismatch points to the mapping and not to filtering.
 */
#include "renderer/vulkan/renderers/lens_distortion_renderer.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated/resources/resources.hpp"
#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "support/lens_reference.hpp"
#include "support/spirv_reflect.hpp"
#include "support/vulkan_offscreen.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using korvane::vulkan::lens_distortion_renderer_t;
using korvane::vulkan::lens_render_area;

// The scaled viewport gives an aspect, and the largest area of that aspect that fits the buffer is
// expected, together with its size as a fraction of the buffer. For hd the height is the limit:
// 4000 * 1920 / 1080 = 7111.1 gives 7111, and 7111 / 8000 = 0.888875. For aspect_4 the width is
// the limit: 8000 / 4 = 2000.
TEST(LensArea, FillsTheBufferInWidthOrHeightWithTheScaledAspect) {
    struct case_t {
        const char* name;
        glm::vec2 viewport;
        float scaling;
        VkExtent2D buffer;
        VkExtent2D area;
        glm::vec2 relative;
    };
    // The scaled sides are cut to whole pixels before the aspect is taken: in truncated_products
    // 100 x 51 at 1.5 becomes 150 x 76, and 4000 * 150 / 76 = 7894.7 gives 7895, where uncut sides
    // would give 7843. A side that comes to zero, such as 1920 * 0.0001 = 0.192, or a NaN scaling
    // expects an empty area.
    const case_t cases[] = {
        {"hd", {1920, 1080}, 1, {8000, 4000}, {7111, 4000}, {0.888875f, 1}},
        {"hd_scaled_keeps_the_aspect", {1920, 1080}, 1.3f, {8000, 4000}, {7111, 4000}, {0.888875f, 1}},
        {"square", {700, 700}, 1, {8000, 4000}, {4000, 4000}, {0.5f, 1}},
        {"aspect_4", {1600, 400}, 1, {8000, 4000}, {8000, 2000}, {1, 0.5f}},
        {"smaller_buffer", {1920, 1080}, 1, {800, 400}, {711, 400}, {711.0f / 800, 1}},
        {"truncated_products", {100, 51}, 1.5f, {8000, 4000}, {7895, 4000}, {7895.0f / 8000, 1}},
        {"no_width", {0, 1080}, 1, {8000, 4000}, {0, 0}, {0, 0}},
        {"no_height", {1920, 0}, 1, {8000, 4000}, {0, 0}, {0, 0}},
        {"scaled_below_a_pixel", {1920, 1080}, 0.0001f, {8000, 4000}, {0, 0}, {0, 0}},
        {"nan_scaling", {1920, 1080}, std::nanf(""), {8000, 4000}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto got = lens_render_area(c.viewport, c.scaling, c.buffer);
        EXPECT_EQ(got.area.width, c.area.width) << c.name;
        EXPECT_EQ(got.area.height, c.area.height) << c.name;
        EXPECT_FLOAT_EQ(got.relative_texture_size.x, c.relative.x) << c.name;
        EXPECT_FLOAT_EQ(got.relative_texture_size.y, c.relative.y) << c.name;
    }
}

TEST(LensTables, UniformBlocksAndInputsMatchTheCompiledShaders) {
    using vulkan_test::serialised;
    const auto vertex_shader = resources::get_lens_distortion_vertex_shader(false);
    const auto fragment_shader = resources::get_lens_distortion_fragment_shader(false);
    // The numbers differ from each other and from the flag's 1, so a member read from another's
    // place shows up as a wrong value.
    korvane::vulkan::lens_distortion_fragment_uniforms_t fragment{2, 3, 4, 5, true, {6, 7}};
    vulkan_test::expect_block_matches(vertex_shader, "lens_distortion_vertex_shader", 0,
                                      serialised(korvane::vulkan::lens_distortion_vertex_uniforms_t{true}),
                                      {{"flipped", {1}}});
    vulkan_test::expect_block_matches(fragment_shader, "lens_distortion_fragment_shader", 1,
                                      serialised(fragment),
                                      {{"k1", {2}},
                                       {"k2", {3}},
                                       {"aspect", {4}},
                                       {"scaling", {5}},
                                       {"do_smooth", {1}},
                                       {"relative_texture_size", {6, 7}}});
    const auto reflection = vulkan_test::reflect(fragment_shader, "lens_distortion_fragment_offsets");
    const auto& ubo = reflection.at("ubos").at(0);
    // Four floats end at byte 16 and the flag ends at 20, but a two-float vector in a uniform
    // block is aligned to 8 bytes, so it starts at 24.
    for (const auto& member : reflection.at("types").at(ubo.at("type").get<std::string>()).at("members"))
        if (member.at("name") == "relative_texture_size")
            EXPECT_EQ(member.at("offset"), 24);
    const auto textures = reflection.at("textures");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures.at(0).at("binding"), 2);
    const auto inputs = vulkan_test::reflect(vertex_shader, "lens_distortion_vertex_inputs").at("inputs");
    ASSERT_EQ(inputs.size(), 2u);
    const auto layout = my_vulkan::make_attribute_descriptions<korvane::vulkan::lens_distortion_vertex_t>();
    EXPECT_EQ(layout.binding.stride, 16u);
    ASSERT_EQ(layout.attributes.size(), 2u);
    EXPECT_EQ(layout.attributes[1].offset, 8u);
}

constexpr uint32_t side = vulkan_test::offscreen_test_t::side_pixels;
constexpr uint32_t cell = 8;
// Both colours are opaque, so a pixel taken from the board can't be mistaken for the all-zero
// pixel expected beyond the buffer.
const vulkan_test::bgra_t dark{200, 0, 0, 255}, light{0, 220, 60, 255};

// Cells of 8 texels, dark at the top left.
vulkan_test::bgra_t board(uint32_t x, uint32_t y) {
    // Texel (8, 0) gives 1 + 0, which is odd and light; (8, 8) gives 1 + 1, which is dark again.
    return (x / cell + y / cell) % 2 ? light : dark;
}

// Members are made in declaration order before the constructor body runs, so the pool and the
// texture exist when the body uploads the board. They are destroyed in reverse, the texture before
// the pool.
class lens_distortion_test : public vulkan_test::offscreen_test_t {
protected:
    lens_distortion_test() {
        std::vector<uint8_t> pixels;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                const auto c = board(x, y);
                pixels.insert(pixels.end(), c.begin(), c.end());
            }
        texture.upload(pool, pixels.data(), pixels.size(), false);
    }

    my_vulkan::command_pool_t pool{device().get(), device().graphics_queue()};
    my_vulkan::helpers::texture_image_t texture{device(), {side, side}, 4, std::size_t{side} * 4};
    my_vulkan::basic_renderer_shader_modules_t modules =
        lens_distortion_renderer_t::load_shaders(device().get());
};

TEST_F(lens_distortion_test, ACheckerboardThroughTheLensMatchesTheModel) {
    struct case_t {
        const char* name;
        float k1, k2;
        glm::vec2 relative;
        bool smooth, flipped;
    };
    const case_t cases[] = {
        {"no_lens", 0, 0, {1, 1}, false, true},
        {"barrel", 0.3f, 0.05f, {1, 1}, false, true},
        {"barrel_smooth", 0.3f, 0.05f, {1, 1}, true, true},
        {"part_of_the_buffer", 0.3f, 0, {0.75f, 0.5f}, false, true},
        {"beyond_the_buffer_is_transparent", 0.3f, 0, {1.5f, 1}, true, true},
        {"not_flipped", 0.3f, 0, {1, 1}, false, false},
    };
    lens_distortion_renderer_t renderer(output(), modules);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomLens lens(16.0f / 9.0f, c.k1, c.k2);
        lens.set_scale(1);
        const auto image = draw([&](my_vulkan::command_buffer_t::scope_t& scope) {
            renderer.draw(scope, texture.descriptor(), lens, c.relative, c.smooth, c.flipped);
        });
        // The model takes its coefficients and aspect from the lens that was drawn with, not from
        // the case, so both sides work from the same values.
        const lens_reference::lens_t model{lens.lens().k1, lens.lens().k2, lens.lens().aspect,
                                           1.0 / lens.scaling({1, 1})};
        // Filtering and the smoothing taps blur cell edges: probe only away from them.
        const double margin = c.smooth ? 2.5 : 1.5;
        std::size_t probed = 0, transparent = 0, wrong = 0;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) {
                glm::dvec2 p((x + 0.5) / side, (y + 0.5) / side);
                if (!c.flipped)
                    p.y = 1 - p.y;
                const uint8_t* got = image.pixels.data() + y * image.row_bytes + x * 4;
                const glm::dvec2 margin_point = glm::dvec2(margin / side);
                const auto t = lens_reference::buffer_point(model, p, c.relative);
                const auto inside = [&](glm::dvec2 q) {
                    return q.x > margin_point.x && q.y > margin_point.y && q.x < 1 - margin_point.x &&
                           q.y < 1 - margin_point.y;
                };
                if (!t) {
                    // A missing buffer point doesn't tell how far outside it is, so the position
                    // is worked out again without the limit: with a relative width of 1.5, a
                    // source x of 0.8 lands at 1.2. Points within the margin of the edge are left
                    // unjudged, since filtering may still reach the board there.
                    const auto u = lens_reference::source(model, p) * glm::dvec2(c.relative);
                    // Well outside: nothing at all.
                    if (u.x > 1 + margin_point.x || u.y > 1 + margin_point.y) {
                        ++transparent;
                        wrong += got[0] || got[1] || got[2] || got[3];
                    }
                    continue;
                }
                const glm::dvec2 texel = *t * double(side);
                // With cells of 8 texels, a margin of 1.5 keeps positions from 1.5 to 6.5 within a
                // cell, and the smoothing margin of 2.5 keeps 2.5 to 5.5.
                const glm::dvec2 in_cell = glm::mod(texel, double(cell));
                if (!inside(*t) || std::min(in_cell.x, in_cell.y) < margin ||
                    std::max(in_cell.x, in_cell.y) > cell - margin)
                    continue;
                ++probed;
                const auto want = board(uint32_t(texel.x), uint32_t(texel.y));
                for (int k = 0; k < 4; ++k)
                    if (std::abs(int(got[k]) - int(want[k])) > 2) {
                        // Leaving at the first bad channel counts a pixel once.
                        ++wrong;
                        break;
                    }
            }
        // Guards against passing because too much was skipped. The smoothing margin still leaves
        // about (3 / 8) squared, or 0.14, of the mapped pixels.
        EXPECT_GT(probed, std::size_t{side} * side / 16);
        EXPECT_EQ(wrong, 0u);
        if (c.relative.x > 1)
            EXPECT_GT(transparent, std::size_t{side} * 4);
        // The failure state belongs to the whole test, so after one failing case the images of
        // later cases are written too.
        if (HasFailure())
            vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/lens_" + c.name + ".png", image);
    }
}

} // namespace
