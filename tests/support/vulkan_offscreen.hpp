/*
 * Gives a test class a 64 by 64 target whose frames are recorded, finished and read back within
 * one call. A derived test can build its renderer from the output description, which carries the
 * drawer's render pass, then pass its recording to the draw helper and inspect the returned
 * pixels. The device is the one shared by the suite, so it must exist before a test object is
 * constructed.
 */
#pragma once

// A renderer test's small offscreen target on the software driver: frames through the standard
// pass (with a depth attachment when asked), each cleared to nothing and read back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <vulkan/vulkan.h>

#include "my_vulkan/formats.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_frames.hpp"

namespace vulkan_test {

class offscreen_test_t : public device_test {
public:
    static constexpr uint32_t side_pixels = 64;
    static constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;

protected:
    explicit offscreen_test_t(bool with_depth = false)
        : target(device(), bgra, {side_pixels, side_pixels}, true, 2),
          drawer(with_depth ? frame_drawer_t(device(), bgra,
                                             my_vulkan::find_depth_format(device().physical_device()),
                                             target.render_target())
                            : frame_drawer_t(device().get(), bgra, target.render_target())) {}

    my_vulkan::rendering_output_config_t output() const {
        return {&device(), {side_pixels, side_pixels}, drawer.render_pass(), 0, false};
    }

    // One frame cleared to nothing, read back.
    my_vulkan::helpers::bgra_image_t
    draw(const std::function<void(my_vulkan::command_buffer_t::scope_t&)>& record) {
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) { record(scope.scope); });
        device().wait_idle();
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }

    // Pixels with some alpha.
    static std::size_t lit(const my_vulkan::helpers::bgra_image_t& image) {
        std::size_t count = 0;
        // Rows are stepped by row_bytes rather than width * 4, so padding is skipped; alpha is the
        // fourth byte, and a fully covered 64 by 64 frame counts 4096.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                count += image.pixels[y * image.row_bytes + x * 4 + 3] > 0;
        return count;
    }

    // The order matters: the drawer is built from the target, and the idle guard, destroyed first,
    // waits for the device before either goes.
    my_vulkan::helpers::offscreen_render_target_t target;
    frame_drawer_t drawer;
    idle_guard_t idle{device()};
};

} // namespace vulkan_test
