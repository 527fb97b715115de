// The view backend's passes on the software driver at 1280 × 720, one panorama scene, against
// references measured in the same run: a blurred frame against ten plain frames, a lens frame
// against a plain frame drawn at the lens buffer's used size, and a pixel-buffer hand-out against
// an offscreen read-back. Also the first blurred frame, which builds the pass's pipelines, and the
// share of a blurred frame that its compose draws and subpass changes take, measured on a scene
// without pictures.
//
//   bench_render_passes [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "renderer/vulkan/pixelbuffer_render_target.hpp"
#include "renderer_bench.hpp"
#include "support/panorama_view.hpp"

namespace {

using korvane::view_backend_vulkan_t;
using clock_type = std::chrono::steady_clock;

// Shared by the render targets, except the lens comparison's own, and by the panorama's viewport,
// so a draw covers its whole target.
constexpr VkExtent2D extent{1280, 720};
// Used both for the generated pictures and for the cameras of the transform; the two must agree or
// the scene is laid out for pictures of another size.
constexpr korvane::Size2D camera_size{960, 540};

// The viewport is a parameter because the scene is built twice: at the full extent, and at the
// lens buffer's used size for the frame the lens is compared with. Scale and tilt are the same in
// both, so only the pixel count differs.
Coordinates::PlayerViewTransform panorama(VkExtent2D viewport) {
    auto transform = panorama_test::panorama(2, {viewport.width, viewport.height});
    for (std::size_t i = 0; i < 2; ++i)
        transform.set_camera_size(i, camera_size);
    transform.view_state().scale = 2;
    transform.view_state().pan_tilt.y = 0.3f;
    return transform;
}

// The steady clock doesn't jump when the system time is adjusted.
double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The process's CPU time in milliseconds: the software driver's threads and the recording thread
// alike, and less swayed than the wall clock by other loads on the same cores.
double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // 2 s and 500,000,000 ns give 2500 ms. Time is summed over threads, so a frame drawn by
    // several at once can cost more CPU time than wall time.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// Averages rather than totals, so runs with different numbers of calls can be divided by each
// other.
struct timing_t {
    double wall = 0; // ms per call
    double cpu = 0;  // ms per call
};

// Per call of `frame`, the device idle before and after.
timing_t time_calls(my_vulkan::device_t& device, int calls, const std::function<void()>& frame) {
    // Work still queued by an earlier measurement would otherwise be charged to this one.
    device.wait_idle();
    const auto start = clock_type::now();
    const double cpu_start = cpu_ms();
    for (int i = 0; i < calls; ++i)
        frame();
    // A draw may return before the device has finished it, so the clocks are read only once the
    // device is idle. Ten calls that take 50 ms up to here give 5 ms per call; `calls` must be
    // above zero.
    device.wait_idle();
    return {ms_since(start) / calls, (cpu_ms() - cpu_start) / calls};
}

} // namespace

int main(int argc, char** argv) {
    // Text that isn't a number reads as 0 and is raised to 1, so each list of ratios has at least
    // one entry, which the median needs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Only the device of this output is used; its 16 × 16 target is never drawn. Declared first,
    // it is destroyed after everything built on the device.
    bench::software_output_t output("render passes bench", {16, 16});
    auto& device = output.device;
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    const auto left =
        bench::camera_picture(device, pool, {uint32_t(camera_size.width), uint32_t(camera_size.height)}, 0);
    const auto right =
        bench::camera_picture(device, pool, {uint32_t(camera_size.width), uint32_t(camera_size.height)}, 1);
    // One set of resources serves all four backends below.
    auto resources = std::make_shared<view_backend_vulkan_t::shared_resource_t>(device);
    const korvane::vulkan::render_context_t context{{0, false, device}, VK_FORMAT_B8G8R8A8_UNORM};
    view_backend_vulkan_t::content_t content;
    // One entry for each of the panorama's two cameras.
    content.textures = std::vector<view_backend_vulkan_t::texture_info_t>(2);
    (*content.textures)[0].main_texture = left->descriptor();
    (*content.textures)[1].main_texture = right->descriptor();
    const korvane::player_view_shapes_t shapes{};
    const auto transform = panorama(extent);
    // The previous view differs from the current one by 0.05 of pan, which gives the blur a
    // movement to cover.
    auto moved = transform.view_state();
    moved.pan_tilt.x += 0.05f;
    // Copied once the textures are set, so plain and blurred frames show the same pictures.
    auto blurred_content = content;
    blurred_content.previous_view_state = moved;
    // No pictures: what is left of a blurred frame beyond ten plain ones is its ten compose draws and
    // subpass changes.
    view_backend_vulkan_t::content_t empty_content;
    auto blurred_empty = empty_content;
    blurred_empty.previous_view_state = moved;
    view_backend_vulkan_t::drawing_options_t plain_options, blur_options;
    blur_options.motion_blur = true;
    // The lens is chosen by the transform, not by the options: lens frames are drawn with the
    // plain options.
    auto lens = transform;
    lens.set_display_mode(Coordinates::DisplayMode::simulated_ptz_lens);

    my_vulkan::helpers::offscreen_render_target_t target(device, VK_FORMAT_B8G8R8A8_UNORM, extent, false, 2);
    view_backend_vulkan_t backend(transform, context, resources);
    backend.add_target(target.render_target());

    // An untimed plain frame first, so that the backend's own first-use work isn't counted in the
    // first blurred frame.
    backend.draw(plain_options, transform, content, shapes);
    device.wait_idle();
    auto start = clock_type::now();
    backend.draw(blur_options, transform, blurred_content, shapes);
    device.wait_idle();
    std::printf("first blurred frame (builds the pass's pipelines): %.1f ms\n", ms_since(start));
    start = clock_type::now();
    backend.draw(plain_options, lens, content, shapes);
    device.wait_idle();
    std::printf("first lens frame (builds the lens buffer): %.1f ms\n", ms_since(start));

    // The lens buffer's used part for this viewport, and a plain view of that size to compare.
    const ZoomLens zoom = lens.zoom_lens();
    const auto used =
        korvane::vulkan::lens_render_area({float(extent.width), float(extent.height)}, zoom.scaling({1, 1}));
    my_vulkan::helpers::offscreen_render_target_t large(device, VK_FORMAT_B8G8R8A8_UNORM, used.area, false,
                                                        2);
    // The scene is built for the used area, so viewport and target agree here too.
    view_backend_vulkan_t large_backend(panorama(used.area), context, resources);
    large_backend.add_target(large.render_target());
    const auto large_transform = panorama(used.area);

    my_vulkan::helpers::offscreen_render_target_t readback(device, VK_FORMAT_B8G8R8A8_UNORM, extent, true, 2);
    korvane::vulkan::pixelbuffer_render_target_t capture(device, VK_NULL_HANDLE, extent, 2);
    view_backend_vulkan_t readback_backend(transform, context, resources);
    readback_backend.add_target(readback.render_target());
    view_backend_vulkan_t capture_backend(transform, context, resources);
    capture_backend.add_target(capture.render_target());
    // Untimed frames for the three new backends and both ways of fetching a picture, so that their
    // first-use costs stay out of the rounds.
    for (int i = 0; i < 3; ++i) {
        large_backend.draw(plain_options, large_transform, content, shapes);
        readback_backend.draw(plain_options, transform, content, shapes);
        capture_backend.draw(plain_options, transform, content, shapes);
        readback.read_bgra(false);
        capture.consume_pixelbuffer();
    }

    std::vector<double> blur_ratio, lens_ratio, capture_ratio, blur_cpu, lens_cpu, capture_cpu, compose_share,
        compose_cpu;
    // Both sides of a ratio are measured within the same round, so a load that lasts through it
    // sways them alike.
    for (int round = 0; round < rounds; ++round) {
        const auto plain =
            time_calls(device, 10, [&] { backend.draw(plain_options, transform, content, shapes); });
        const auto blurred =
            time_calls(device, 3, [&] { backend.draw(blur_options, transform, blurred_content, shapes); });
        const auto plain_empty =
            time_calls(device, 10, [&] { backend.draw(plain_options, transform, empty_content, shapes); });
        const auto blurred_empty_frame =
            time_calls(device, 3, [&] { backend.draw(blur_options, transform, blurred_empty, shapes); });
        const auto lens_frame =
            time_calls(device, 3, [&] { backend.draw(plain_options, lens, content, shapes); });
        const auto large_frame = time_calls(
            device, 3, [&] { large_backend.draw(plain_options, large_transform, content, shapes); });
        // The draw is timed with the fetch, since each fetch needs a fresh frame.
        const auto read = time_calls(device, 5, [&] {
            readback_backend.draw(plain_options, transform, content, shapes);
            readback.read_bgra(false);
        });
        const auto handed = time_calls(device, 5, [&] {
            capture_backend.draw(plain_options, transform, content, shapes);
            capture.consume_pixelbuffer();
        });
        std::printf("round %d: plain %.2f ms, blurred %.2f ms, lens %.2f ms, plain at %ux%u %.2f ms, "
                    "frame + read-back %.2f ms, frame + hand-out %.2f ms (wall; cpu %.2f, %.2f, %.2f, %.2f, "
                    "%.2f, %.2f)\n",
                    round + 1, plain.wall, blurred.wall, lens_frame.wall, used.area.width, used.area.height,
                    large_frame.wall, read.wall, handed.wall, plain.cpu, blurred.cpu, lens_frame.cpu,
                    large_frame.cpu, read.cpu, handed.cpu);
        std::printf("round %d, no pictures: plain %.2f ms, blurred %.2f ms (wall; cpu %.2f, %.2f)\n",
                    round + 1, plain_empty.wall, blurred_empty_frame.wall, plain_empty.cpu,
                    blurred_empty_frame.cpu);
        // With pictures a plain frame takes 5 ms, without them 0.5 ms, and a blurred one without
        // them 7 ms: (7 - 5) / 50 = 0.04. Dividing by ten plain frames with pictures puts the
        // share on the scale of the blur ratio. Noise can make it negative.
        compose_share.push_back((blurred_empty_frame.wall - 10 * plain_empty.wall) / (10 * plain.wall));
        compose_cpu.push_back((blurred_empty_frame.cpu - 10 * plain_empty.cpu) / (10 * plain.cpu));
        // A blurred frame of 45 ms against plain ones of 5 ms gives 45 / 50 = 0.9, within the
        // target.
        blur_ratio.push_back(blurred.wall / (10 * plain.wall));
        lens_ratio.push_back(lens_frame.wall / large_frame.wall);
        // Both sides include the draw, which pulls the ratio towards 1: a 4 ms draw with a 1 ms
        // hand-out or a 2 ms read-back gives 5 / 6 = 0.83, not 0.5.
        capture_ratio.push_back(handed.wall / read.wall);
        blur_cpu.push_back(blurred.cpu / (10 * plain.cpu));
        lens_cpu.push_back(lens_frame.cpu / large_frame.cpu);
        capture_cpu.push_back(handed.cpu / read.cpu);
    }
    // The wall and CPU medians are taken separately and may come from different rounds. With an
    // even number of rounds the median is the upper middle value: the third smallest of four.
    std::printf("blurred frame / ten plain frames: %.2f, in cpu time %.2f (target <= 1.0)\n",
                bench::median(blur_ratio), bench::median(blur_cpu));
    std::printf("  of which composes and subpass changes (a blurred frame without pictures less ten plain "
                "ones) / ten plain frames: %.2f, in cpu time %.2f\n",
                bench::median(compose_share), bench::median(compose_cpu));
    std::printf("lens frame / plain frame at the lens area: %.2f, in cpu time %.2f (target <= 1.2)\n",
                bench::median(lens_ratio), bench::median(lens_cpu));
    std::printf("frame + pixel-buffer hand-out / frame + offscreen read-back: %.2f, in cpu time %.2f "
                "(target <= 1.0)\n",
                bench::median(capture_ratio), bench::median(capture_cpu));
    // The targets, backends and pictures are destroyed on return, and Vulkan objects must not be
    // destroyed while the device still uses them.
    device.wait_idle();
    // The targets are only printed; a ratio above its target doesn't change the exit code.
    return 0;
}
