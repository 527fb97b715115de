/*
 * Checks an arrow drawn as a lit ribbon of triangle strips, both for how it looks and for how long
 * its vertex buffers live. The drawn image is compared with a CPU rasterisation of the same
 * strips, from above, from below and at a slant, with the light values tested apart from any
 * drawing. The uploaded strips are cached in the arrow's data and shared with the renderer's
 * buffer sets, so old strips go away only when the cache, the sets and the test have let go of
 * them.
 */
#include "renderer/vulkan/renderers/ballistic_arrow_renderer.hpp"

#include <any>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "my_vulkan/formats.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "support/textured_reference.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_offscreen.hpp"
#include "support/vulkan_readback.hpp"

namespace ballistic {

using namespace korvane::vulkan;
using korvane::locked_object_t;
using korvane::shapes::BallisticArrowData;
using scope_t = my_vulkan::command_buffer_t::scope_t;
using strips_t = ballistic_arrow_renderer_t::strips_t;

constexpr uint32_t side_pixels = vulkan_test::offscreen_test_t::side_pixels;

class ballistic_arrow_test : public vulkan_test::offscreen_test_t {
protected:
    ballistic_arrow_test() : offscreen_test_t(true) {}

    ballistic_arrow_renderer_t renderer{output(), ballistic_arrow_renderer_t::load_shaders(device().get())};

    my_vulkan::helpers::bgra_image_t draw(const locked_object_t<BallisticArrowData>& arrow,
                                          const glm::mat4& transform, glm::vec3 camera) {
        return offscreen_test_t::draw(
            [&](scope_t& scope) { renderer.draw(scope, arrow, transform, camera); });
    }

    // Returns the strips cached by an earlier draw. The callback handed to update_buffer() runs
    // only when the data needs uploading, so reaching it means the cache was stale. It then
    // returns an empty any, on which the cast below throws.
    static std::shared_ptr<const strips_t> kept(const locked_object_t<BallisticArrowData>& arrow) {
        return arrow.read([](const BallisticArrowData& data) {
            const auto record = data.update_buffer([](auto, const auto&) -> std::any {
                ADD_FAILURE() << "uploaded again";
                return {};
            });
            return std::any_cast<std::shared_ptr<const strips_t>>(*record.buffer);
        });
    }
};

struct view_t {
    const char* name;
    glm::vec3 eye;
    glm::vec3 up;
};

TEST_F(ballistic_arrow_test, LitRibbonMatchesItsReference) {
    EXPECT_TRUE(renderer.settings().depth_test);
    EXPECT_EQ(renderer.settings().blending, my_vulkan::blending_t::alpha);
    EXPECT_EQ(renderer.settings().topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    const glm::vec4 red(1, 0, 0, 0.5f); // drawn opaque whatever its alpha
    const locked_object_t<BallisticArrowData> arrow(glm::vec3(0, 0, 0), glm::vec3(10, 0, 0), red);
    const glm::vec3 centre(5, 0, 4);
    // The up vector must not be parallel to the line of sight, or lookAt() has no sideways axis.
    // Above and below look along z and therefore take y as up; the oblique view can take z.
    const view_t views[] = {
        {"above", {5, 0, 50}, {0, 1, 0}},
        {"below", {5, 0, -50}, {0, 1, 0}},
        {"oblique", {5, -40, 30}, {0, 0, 1}},
    };
    const auto strips = arrow.copy().make_strips();
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        // The box is 14 units wide and reaches from 1 to 100 in front of the eye. Seen from above,
        // the centre lies 50 - 4 = 46 away, well inside that range.
        const glm::mat4 transform =
            glm::orthoRH_ZO(-7.0f, 7.0f, -7.0f, 7.0f, 1.0f, 100.0f) * glm::lookAt(v.eye, centre, v.up);
        const auto image = draw(arrow, transform, v.eye);
        const auto reference =
            textured_reference::rasterise(strips, transform, v.eye, red, side_pixels, side_pixels);
        const auto at = [&](int x, int y) -> const textured_reference::fragment_t& {
            return reference[std::size_t(y) * side_pixels + x];
        };
        // Where strips meet or the ribbon ends, the driver may round a pixel either way.
        const auto silhouette = [&](int x, int y) {
            // A pixel counts as an edge if a neighbour in the 3 by 3 block around it belongs to
            // another strip or to the background. Clamping repeats the border pixel, so the image
            // border by itself makes no edge.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, int(side_pixels) - 1);
                    const int ny = std::clamp(y + dy, 0, int(side_pixels) - 1);
                    if (at(nx, ny).strip != at(x, y).strip)
                        return true;
                }
            return false;
        };
        std::size_t top = 0, bottom = 0;
        EXPECT_TRUE(vulkan_test::image_matches_but_edges(
            image,
            [&](uint32_t x, uint32_t y) -> vulkan_test::expected_pixel_t {
                const auto& f = at(int(x), int(y));
                // A negative strip index means that no strip covers the pixel. It is expected to
                // be fully clear, but may still lie beside an edge.
                if (f.strip < 0)
                    return {{}, silhouette(int(x), int(y))};
                const auto byte = [](float c) { return uint8_t(std::lround(c * 255.0f)); };
                const glm::vec4 c = f.colour;
                EXPECT_EQ(c.a, 1.0f);
                // Strip 0 is the top and strip 1 the underside. Counting their pixels here shows
                // later that a view really saw the side it is named after.
                top += f.strip == 0;
                bottom += f.strip == 1;
                return {{byte(c.b), byte(c.g), byte(c.r), byte(c.a)}, silhouette(int(x), int(y))};
            },
            4, 0.03, std::string("ballistic_arrow_") + v.name));
        if (std::string(v.name) == "above")
            EXPECT_GT(top, 100u) << "the top is seen from above";
        if (std::string(v.name) == "below")
            EXPECT_GT(bottom, 100u) << "the underside is seen from below";
    }
}

TEST(BallisticArrowLighting, TopIsLitAndTheUndersideOnlyAmbient) {
    const glm::vec4 red(1, 0, 0, 1);
    const auto lighting = ballistic_arrow_lighting(red);
    EXPECT_EQ(lighting.light_direction, glm::vec3(0, 0, -1));
    EXPECT_EQ(lighting.ambient_color, glm::vec3(0.5f, 0, 0));
    EXPECT_EQ(lighting.diffuse_color, glm::vec3(0.5f, 0, 0));
    EXPECT_EQ(lighting.specular_color, glm::vec3(1, 1, 1));
    // The shininess is 0.7, since 0.7 * 0.3 = 0.21; the float comparison leaves room for rounding.
    EXPECT_FLOAT_EQ(lighting.shininess * 0.3f, 0.21f);
    EXPECT_EQ(lighting.opacity, 1.0f);
    // Seen from the side the highlight is small but there; the top is at least full red.
    const glm::vec4 top =
        textured_reference::arrow_light({0, 0, 1}, glm::normalize(glm::vec3(1, 0, -0.2f)), red);
    // Ambient 0.5 plus diffuse 0.5 already gives full red. The white highlight adds equally to
    // green and blue, while red stays capped at 1.
    EXPECT_EQ(top.r, 1.0f);
    EXPECT_GT(top.g, 0.0f);
    EXPECT_EQ(top.g, top.b);
    EXPECT_EQ(textured_reference::arrow_light({0, 0, -1}, {0, 0, 1}, red), glm::vec4(0.5f, 0, 0, 1));
}

TEST_F(ballistic_arrow_test, StripsAreUploadedOncePerChangeAndReleasedWithTheirSets) {
    locked_object_t<BallisticArrowData> arrow(glm::vec3(0, 0, 0), glm::vec3(10, 0, 0), glm::vec4(1, 0, 0, 1));
    const glm::mat4 transform = glm::orthoRH_ZO(-7.0f, 7.0f, -7.0f, 7.0f, 1.0f, 100.0f) *
                                glm::lookAt(glm::vec3(5, 0, 50), glm::vec3(5, 0, 4), glm::vec3(0, 1, 0));
    const glm::vec3 camera(5, 0, 50);
    renderer.begin_phase({0, 0});
    (void)draw(arrow, transform, camera);
    auto first = kept(arrow);
    ASSERT_EQ(first->size(), 4u);
    EXPECT_EQ(renderer.buffer_count(), 4u) << "one set per strip";
    for (const auto& strip : *first)
        EXPECT_EQ(strip.vertices->size(), strip.vertex_count * sizeof(BallisticArrowData::vertex_t));
    std::vector<std::weak_ptr<my_vulkan::buffer_t>> old;
    // Weak pointers watch the first buffers without keeping them alive.
    for (const auto& strip : *first)
        old.emplace_back(strip.vertices);

    renderer.begin_phase({0, 1});
    (void)draw(arrow, transform, camera);
    EXPECT_EQ(kept(arrow), first) << "an unchanged arrow draws from the same strips";

    arrow([](BallisticArrowData& data) { data.set_end(glm::vec3(8, 3, 0)); });
    renderer.begin_phase({0, 0});
    (void)draw(arrow, transform, camera);
    // The test still holds the first strips, so the new ones cannot reuse their address and pass
    // for the same object.
    EXPECT_NE(kept(arrow), first) << "a moved end uploads again";
    // Phase (0, 0) takes its four sets back for the new strips, and phase (0, 1) has four of its
    // own: 4 + 4 = 8.
    EXPECT_EQ(renderer.buffer_count(), 8u);
    const auto held = [&] {
        std::size_t n = 0;
        for (const auto& w : old)
            n += !w.expired();
        return n;
    };
    first.reset();
    EXPECT_EQ(held(), 4u) << "the sets of phase 1 still hold the old strips";
    renderer.begin_phase({0, 1});
    EXPECT_EQ(held(), 0u) << "gone once no claimed set holds them";
}

TEST_F(ballistic_arrow_test, ArrowWithoutExtentDrawsNothing) {
    // The ends differ in height alone. With x and y equal the ribbon has no direction on the
    // ground, so no set is claimed.
    const locked_object_t<BallisticArrowData> arrow(glm::vec3(3, 3, 0), glm::vec3(3, 3, 2), glm::vec4(1));
    const auto image = draw(arrow, glm::mat4(1), glm::vec3(0, 0, 10));
    EXPECT_EQ(renderer.buffer_count(), 0u);
    // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4.
    for (uint32_t i = 3; i < image.pixels.size(); i += 4)
        ASSERT_EQ(image.pixels[i], 0);
}

} // namespace ballistic
