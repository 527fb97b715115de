#pragma once

// The demo site's panorama as the view-host benchmarks draw it: its transform at a viewport of
// the size in the simulated-PTZ mode, one picture per camera, and views over them at the default
// PTZ, all on the software driver of renderer_bench.hpp.

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "renderer/view.hpp"
#include "renderer_bench.hpp"
#include "transforms/load_perspective.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

#include <memory>
#include <vector>

namespace bench {

struct demo_panorama_t {
    demo_panorama_t(my_vulkan::device_t& device, my_vulkan::command_pool_t& pool, VkExtent2D size,
                    VkExtent2D camera_size)
        : device(device),
          resources(std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(device)),
          transform(korvane::load_perspective(view_host_test::demo_view(true), std::nullopt, {}, {})) {
        transform.set_viewport({0.0f, 0.0f}, {size.width, size.height}, false);
        transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz);
        for (std::size_t i = 0; i < transform.camera_count(); ++i) {
            pictures.push_back(camera_picture(device, pool, camera_size, int(i)));
            korvane::view_t::texture_reference_t texture;
            texture.main_texture = pictures.back()->descriptor();
            texture.main_extent = {camera_size.width, camera_size.height};
            textures.push_back(texture);
        }
    }

    // A view of the panorama at the default PTZ, showing the pictures.
    std::unique_ptr<korvane::view_t> make_view() {
        auto view = std::make_unique<korvane::view_t>(
            transform, korvane::vulkan::render_context_t{{0, true, device}, VK_FORMAT_R8G8B8A8_UNORM},
            resources);
        view->calibrated_view.transform()([&](Coordinates::PlayerViewTransform& t) {
            view->calibrated_view.set_ptz(
                t, view->calibrated_view.default_ptz(Coordinates::DisplayMode::simulated_ptz), true);
        });
        view->set_textures(textures);
        return view;
    }

    my_vulkan::device_t& device;
    std::shared_ptr<korvane::view_backend_vulkan_t::shared_resource_t> resources;
    Coordinates::PlayerViewTransform transform;
    std::vector<std::unique_ptr<my_vulkan::helpers::texture_image_t>> pictures;
    std::vector<korvane::view_t::texture_reference_t> textures;
};

} // namespace bench
