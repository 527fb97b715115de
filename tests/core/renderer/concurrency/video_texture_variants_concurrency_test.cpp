#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/renderer/vulkan/video_target_fixture.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "support/panorama_view.hpp"

namespace {

constexpr uint32_t width = 96;
constexpr uint32_t height = 54;

class video_texture_variants_concurrency_test : public vulkan_test::video_target_test<width, height> {
protected:
    const my_vulkan::rendering_output_config_t output{
        &device(), {width, height}, drawer.render_pass(), 0, false};
    my_vulkan::helpers::texture_image_t image{device(), VkExtent2D{width, height}, 4, width * 4};

    void composite(korvane::vulkan::video_texture_renderer_t& renderer,
                   const Coordinates::PlayerViewTransform& transform, int mode) {
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = image.descriptor();
        frame.main_texture.sampler = sampler.sampler;
        frame.main_extent = {width, height};
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
            renderer.begin_phase({0, scope.index});
            korvane::vulkan::render_textures({frame, frame}, {}, transform, true, true, 1, 0.02f, true, true,
                                             false, renderer, scope.scope,
                                             panorama_test::calibration(mode, 2), std::nullopt);
        });
    }
};

// The variants built ahead on another thread join the draws that need them, and a renderer that
// goes while they are being built waits for them.
TEST_F(video_texture_variants_concurrency_test, VariantsBuiltAheadJoinTheDrawsAndTheTeardown) {
    const std::vector<uint8_t> grey(std::size_t(width) * height * 4, 128);
    image.upload(pool, grey.data(), grey.size(), false);
    const auto transform = panorama_test::panorama(2, {width, height});
    for (int round = 0; round < 2; ++round) {
        using renderer_t = korvane::vulkan::video_texture_renderer_t;
        renderer_t renderer{output, modules, renderer_t::compositing_t::additive, renderer_t::shading_t::mesh,
                            renderer_t::ahead_t::always};
        composite(renderer, transform, 0);
        // The first round's renderer goes while its variants are being built.
        if (round > 0) {
            for (int mode = 1; mode <= 6; ++mode)
                composite(renderer, transform, mode);
            // The first draw's own two: the region's interior and its border.
            EXPECT_EQ(renderer.variants_built_in_draws(), 2u);
        }
        device().wait_idle();
    }
}

} // namespace
