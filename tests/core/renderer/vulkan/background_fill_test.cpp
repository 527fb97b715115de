/*
 * Draws a single-colour fill over a small offscreen image whose alpha is partly open, reads the
 * pixels back and compares them with values worked out by hand. The fixture holds the target, the
 * frame drawer and the shader modules, while a test builds its own renderer from output(). A frame
 * passes through drawer.frame(), which takes the clear colour and a callback that records the
 * draws, and then through read(). Further tests follow how buffer sets are claimed and reused by
 * phase, and how the fill closes the gaps around two composited camera pictures.
 */
#include "renderer/vulkan/renderers/background_fill_renderer.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "support/texture_readback.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using korvane::vulkan::background_fill_renderer_t;
using my_vulkan::basic_renderer_phase_t;
using vulkan_test::bgra_t;

constexpr uint32_t width = 64;
constexpr uint32_t height = 36;
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;

class background_fill_test : public vulkan_test::device_test {
protected:
    // The drawer below takes its render target from this member, so target has to be declared
    // first. Members are destroyed in reverse order, which makes idle, declared last, the first of
    // them to go.
    my_vulkan::helpers::offscreen_render_target_t target{device(), bgra, {width, height}, true, 1};
    vulkan_test::frame_drawer_t drawer{device().get(), bgra, target.render_target()};
    my_vulkan::basic_renderer_shader_modules_t modules =
        background_fill_renderer_t::load_shaders(device().get());
    vulkan_test::idle_guard_t idle{device()};

    my_vulkan::rendering_output_config_t output(bool dynamic_viewport) {
        return {&device(), {width, height}, drawer.render_pass(), 0, dynamic_viewport};
    }

    my_vulkan::helpers::bgra_image_t read() {
        // An empty result becomes an exception, so a failed read ends the test instead of letting
        // it compare an image that does not exist.
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }
};

TEST_F(background_fill_test, FillsOnlyUnderWhatAlphaLeftOpen) {
    struct case_t {
        const char* name;
        std::array<float, 4> clear;
        glm::vec3 color;
        bgra_t expected;
    };
    // The fill adds (1 - clear alpha) * color to what is there and brings alpha up to 1. For
    // half_open, blue stays at 0.4 * 255 = 102 and red gains 0.5 * 255 = 127.5, expected as 128.
    // The expected bytes run blue, green, red, alpha.
    const case_t cases[] = {
        {"default_black_changes_nothing", {0.2f, 0.4f, 0.6f, 1.0f}, {0, 0, 0}, {153, 102, 51, 255}},
        {"opaque_picture_hides_the_fill", {0.2f, 0.4f, 0.6f, 1.0f}, {1, 0, 0}, {153, 102, 51, 255}},
        {"half_open", {0.0f, 0.0f, 0.4f, 0.5f}, {1, 0, 0}, {102, 0, 128, 255}},
        {"empty", {0, 0, 0, 0}, {0, 1, 0}, {0, 255, 0, 255}},
    };
    background_fill_renderer_t fill(output(false), modules);
    for (const auto& c : cases) {
        drawer.frame(c.clear,
                     [&](my_vulkan::helpers::render_scope_t& scope) { fill.draw(scope.scope, c.color); });
        // A tolerance of 1 lets the driver round a value such as 127.5 either way.
        EXPECT_TRUE(vulkan_test::image_is(read(), c.expected, 1, c.name));
    }
}

TEST_F(background_fill_test, CoversTheViewportAndScissorOnly) {
    background_fill_renderer_t fill(output(true), modules);
    // Offset plus extent gives columns 8 to 39 and rows 4 to 23. With a dynamic viewport Vulkan
    // requires both viewport and scissor to be set in the command buffer before the draw.
    const VkRect2D content{{8, 4}, {32, 20}};
    drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
        const VkViewport viewport{8, 4, 32, 20, 0, 1};
        scope.scope.set_viewport(std::span(&viewport, 1));
        scope.scope.set_scissor(std::span(&content, 1));
        fill.draw(scope.scope, {1, 0, 0});
    });
    EXPECT_TRUE(vulkan_test::image_matches(
        read(),
        [](uint32_t x, uint32_t y) {
            const bool inside = x >= 8 && x < 40 && y >= 4 && y < 24;
            return inside ? bgra_t{0, 0, 255, 255} : bgra_t{0, 0, 0, 0};
        },
        0, "fill_viewport"));
}

TEST_F(background_fill_test, SetsAreReusedWhenTheirPhaseComesRound) {
    background_fill_renderer_t fill(output(false), modules);
    const auto frame = [&](basic_renderer_phase_t phase, int draws) {
        fill.begin_phase(phase);
        drawer.frame({0, 0, 0, 1}, [&](my_vulkan::helpers::render_scope_t& scope) {
            for (int i = 0; i < draws; ++i)
                fill.draw(scope.scope, {0, 0, 0});
        });
        // The next frame may begin the same phase and write to its sets again, so the device has
        // to be done with them first.
        device().wait_idle();
    };
    // Sets are counted over both phases. Phase (0, 0) needs three and finds them again, phase (0,
    // 1) adds one for its single draw and one more when it draws twice: 3, 3, 4, 5. A black fill
    // still claims a set.
    frame({0, 0}, 3);
    EXPECT_EQ(fill.buffer_count(), 3u);
    frame({0, 0}, 3);
    EXPECT_EQ(fill.buffer_count(), 3u) << "the same three sets again";
    frame({0, 1}, 1);
    EXPECT_EQ(fill.buffer_count(), 4u) << "sets of phase (0, 0) stay claimed";
    frame({0, 1}, 2);
    EXPECT_EQ(fill.buffer_count(), 5u) << "one new set per extra draw";
    fill.begin_phase({0, 0});
    EXPECT_EQ(&fill.buffer(), &fill.buffer()) << "a set is claimed by binding it, not by handing it out";

    // A vertex buffer grows to exactly what a draw needs and is otherwise kept.
    auto& set = fill.buffer();
    const std::vector<glm::vec2> six(6);
    set.update_vertices(std::span(six).first(4));
    // Two vertices fit into the buffer made for four, so it stays; six do not, and a new one of 6
    // * 8 = 48 bytes replaces it.
    const auto first = set.vertex_buffer;
    set.update_vertices(std::span(six).first(2));
    EXPECT_EQ(set.vertex_buffer, first);
    set.update_vertices(six);
    EXPECT_NE(set.vertex_buffer, first);
    EXPECT_EQ(set.vertex_buffer->size(), 6 * sizeof(glm::vec2));
    try {
        // The fill uses no texture, so even index 0 is out of range.
        fill.buffer().update_texture(0, {});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "invalid texture index");
    }
}

TEST_F(background_fill_test, CompositedCamerasUnderTheirFill) {
    // Two cameras side by side through the whole compositing, drawn additively, then the fill.
    using korvane::vulkan::video_texture_renderer_t;
    const auto video_modules = video_texture_renderer_t::load_shaders(device().get());
    video_texture_renderer_t video(output(false), video_modules,
                                   video_texture_renderer_t::compositing_t::additive);
    background_fill_renderer_t fill(output(false), modules);
    vulkan_test::solid_textures_t solids(device());

    Coordinates::PlayerViewTransform transform(2);
    transform.prepare_fragments(2, {}, {});
    transform.set_display_mode(Coordinates::DisplayMode::raw_video);
    transform.set_viewport({0, 0}, {width, height}, false);
    korvane::vulkan::color_texture_t frame;
    frame.main_texture = solids({128, 128, 128, 128});
    drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
        korvane::vulkan::render_textures({frame, frame}, {}, transform, false, false, 1, 0, true, true, true,
                                         video, scope.scope, std::nullopt, std::nullopt);
        fill.draw(scope.scope, {0, 0, 1});
    });
    const auto image = read();
    std::size_t lit = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
            EXPECT_EQ(p[3], 255) << x << ", " << y;
            // Byte 2 is red, and the blue fill adds none to it, so a value above 100 can come only
            // from the grey camera textures.
            if (p[2] > 100)
                ++lit;
        }
    EXPECT_GT(lit, 0u) << "some camera video shows";
}

} // namespace
