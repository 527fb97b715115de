#pragma once

// What the renderer benchmarks share: the software driver's device with an offscreen target,
// frames timed on it, and the median of repeated runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <dlfcn.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/selection.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "support/vulkan_frames.hpp"

namespace bench {

// The software driver, and a BGRA target of two images drawn through the standard pass.
struct software_output_t {
    software_output_t(const char* name, VkExtent2D extent)
        : instance((keep_driver_loaded(), name), {}, {}),
          physical(my_vulkan::pick_physical_device(instance.get(), VK_NULL_HANDLE, {},
                                                   my_vulkan::device_preference_t{"llvmpipe"})),
          device(physical, my_vulkan::find_queue_families(physical, nullptr), {}, {}),
          target(device, VK_FORMAT_B8G8R8A8_UNORM, extent, false, 2),
          drawer(device.get(), VK_FORMAT_B8G8R8A8_UNORM, target.render_target()), output{&device, extent,
                                                                                         drawer.render_pass(),
                                                                                         0, false} {}

    // Kept resident, the driver's allocations at exit stay named for the leak checker's
    // suppressions.
    static void keep_driver_loaded() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }

    my_vulkan::instance_t instance;
    VkPhysicalDevice physical;
    my_vulkan::device_t device;
    my_vulkan::helpers::offscreen_render_target_t target;
    vulkan_test::frame_drawer_t drawer;
    my_vulkan::rendering_output_config_t output;
};

// Milliseconds per frame drawn by `record` (given the pass and the image index, which the
// renderers take as their phase), the device idle before and after the timed frames.
inline double
time_frames(my_vulkan::device_t& device, vulkan_test::frame_drawer_t& drawer, int warmup_frames,
            int timed_frames,
            const std::function<void(my_vulkan::command_buffer_t::scope_t&, uint64_t)>& record) {
    const auto frame = [&] {
        drawer.frame({0, 0, 0, 0},
                     [&](my_vulkan::helpers::render_scope_t& scope) { record(scope.scope, scope.index); });
    };
    for (int i = 0; i < warmup_frames; ++i)
        frame();
    device.wait_idle();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < timed_frames; ++i)
        frame();
    device.wait_idle();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           timed_frames;
}

// A camera picture of the size with some detail: diagonal bands, shifted by the seed.
inline std::unique_ptr<my_vulkan::helpers::texture_image_t>
camera_picture(my_vulkan::device_t& device, my_vulkan::command_pool_t& pool, VkExtent2D size, int seed) {
    const std::size_t row = std::size_t(size.width) * 4;
    std::vector<uint8_t> pixels(row * size.height);
    for (std::size_t y = 0; y < size.height; ++y)
        for (std::size_t x = 0; x < size.width; ++x) {
            uint8_t* p = pixels.data() + y * row + x * 4;
            p[0] = uint8_t((x + y + seed * 40) / 3);
            p[1] = uint8_t(80 + (x * 7 + y) % 120);
            p[2] = uint8_t((y * 3 + seed * 90) % 256);
            p[3] = 255;
        }
    auto texture = std::make_unique<my_vulkan::helpers::texture_image_t>(device, size, 4, row);
    texture->upload(pool, pixels.data(), pixels.size(), false);
    return texture;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench
