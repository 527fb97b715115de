// 1920 × 1080 frames of the demo site's panorama through the capture target (every frame handed
// out as a pixel buffer) against the same view drawn into an offscreen target whose frames are
// read back to the CPU, in the same run on the software driver. Frames per second, and the ratio.
//
//   bench_capture [frames] [rounds]

#include "Classes/VulkanCaptureTarget.hpp"

#include "demo_panorama.hpp"
#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint32_t width = 1920, height = 1080;
constexpr VkExtent2D camera_size{1280, 720};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so the lower bound also catches that: "abc" runs 10
    // frames, while no argument runs 60.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    bench::software_output_t output("capture bench", {16, 16});
    auto& device = output.device;
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    bench::demo_panorama_t panorama(device, pool, {width, height}, camera_size);
    // Both paths get their own view of the same panorama, so they draw the same pictures and
    // differ only in the target.
    const auto make_view = [&] { return panorama.make_view(); };

    int delivered = 0;
    // The callback counts by reference, so the counter is declared before the target and outlives
    // it.
    VulkanCaptureTarget capture(width, height, device,
                                [&](const korvane::pixel_buffer_guard_t&, std::int64_t) { ++delivered; });
    auto captured = make_view();
    const auto capture_reference = captured->add_target(capture.render_target());

    my_vulkan::helpers::offscreen_render_target_t readback(device, VK_FORMAT_B8G8R8A8_UNORM, {width, height},
                                                           true, 2);
    auto read = make_view();
    const auto read_reference = read->add_target(readback.render_target());
    int read_frames = 0;

    // Frames per second of `frame`, the device idle before and after.
    const auto rate = [&](int count, const std::function<void()>& frame) {
        // Work left over from the other path would otherwise be charged to this measurement.
        device.wait_idle();
        const auto start = clock_type::now();
        for (int i = 0; i < count; ++i)
            frame();
        // Drawing may return before the device has finished, so the clock is read only after the
        // last frame is done. With 60 frames in 0.5 s the result is 120.
        device.wait_idle();
        return count / seconds_since(start);
    };
    const auto capture_frame = [&] { captured->draw(false); };
    const auto read_frame = [&] {
        read->draw(false);
        // Adds 1 only when the read returned an image, so the printed count can be lower than the
        // frames drawn.
        read_frames += readback.read_bgra(false).has_value();
    };
    // Both paths run a few frames with the rates discarded, which keeps first-use costs out of
    // round 0. The counts they leave behind are cleared at the start of each round.
    rate(5, capture_frame);
    rate(5, read_frame);

    std::printf("%ux%u, %zu cameras of %ux%u, %d frames a round\n", width, height, panorama.pictures.size(),
                camera_size.width, camera_size.height, frames);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        delivered = 0;
        read_frames = 0;
        const double captured_rate = rate(frames, capture_frame);
        const int captured_frames = delivered;
        const double read_rate = rate(frames, read_frame);
        // Above 1 the capture path is faster: 90 against 60 frames/s gives 1.5. Both rates come
        // from the same round, so a load that slows the whole round largely cancels out.
        ratios.push_back(captured_rate / read_rate);
        std::printf("round %d: capture %.1f frames/s (%d handed out), read-back %.1f frames/s (%d read), "
                    "ratio %.2f\n",
                    round, captured_rate, captured_frames, read_rate, read_frames, captured_rate / read_rate);
    }
    // At least one round has run, so there is a ratio to take the median of.
    std::printf("capture over read-back frames/s (median of %d): %.2f\n", rounds, bench::median(ratios));

    // The targets are detached only once no submitted frame can still be using them, and while the
    // views and targets are all still alive.
    device.wait_idle();
    read->remove_target(read_reference);
    captured->remove_target(capture_reference);
    return 0;
}
