// What mirroring costs the player: 1920 × 1080 frames of the demo site's panorama drawn into the
// player's own images, with 0, 1 and 2 mirrors of the same size added as targets of the same view
// (as an external screen's mirror is), in the same run on the software driver. Milliseconds per
// frame in wall-clock and in process CPU time, and the ratios to no mirror.
//
//   bench_mirror_cost [frames] [rounds]

#include "bench_support.hpp"
#include "demo_panorama.hpp"
#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr VkExtent2D size{1920, 1080};
constexpr VkExtent2D camera_size{1280, 720};
// As many images as a Vulkan view keeps in flight.
constexpr std::size_t depth = 3;

using target_t = my_vulkan::helpers::offscreen_render_target_t;

struct cost_t {
    double wall_ms = 0;
    double cpu_ms = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    bench::software_output_t output("mirror cost bench", {16, 16});
    auto& device = output.device;
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    bench::demo_panorama_t panorama(device, pool, size, camera_size);
    const auto made = panorama.make_view();
    korvane::view_t& view = *made;

    // The player window's images, and two mirrors' that join and leave it.
    target_t player(device, VK_FORMAT_R8G8B8A8_UNORM, size, false, depth);
    const auto player_reference = view.add_target(player.render_target());
    std::vector<std::unique_ptr<target_t>> mirrors;
    for (int i = 0; i < 2; ++i)
        mirrors.push_back(std::make_unique<target_t>(device, VK_FORMAT_R8G8B8A8_UNORM, size, false, depth));

    const auto timed = [&](std::size_t mirrored, int count) {
        std::vector<korvane::view_backend_vulkan_t::target_reference_t> added;
        for (std::size_t i = 0; i < mirrored; ++i)
            added.push_back(view.add_target(mirrors[i]->render_target()));
        // The new targets' first frames make their framebuffers: not part of the cost.
        for (int i = 0; i < 3; ++i)
            view.draw(false);
        device.wait_idle();
        const double cpu = bench::process_cpu_seconds();
        const auto start = bench::clock_type::now();
        for (int i = 0; i < count; ++i)
            view.draw(false);
        device.wait_idle();
        const cost_t cost{bench::seconds_since(start) * 1000 / count,
                          (bench::process_cpu_seconds() - cpu) * 1000 / count};
        for (const auto& reference : added)
            view.remove_target(reference);
        return cost;
    };
    timed(0, 5);

    std::printf("%ux%u, %zu cameras of %ux%u, mirrors of %ux%u, %d frames a phase, %zu cores\n", size.width,
                size.height, panorama.pictures.size(), camera_size.width, camera_size.height, size.width,
                size.height, frames, bench::allowed_cores());
    std::vector<double> wall[2], cpu[2];
    for (int round = 0; round < rounds; ++round) {
        cost_t costs[3];
        for (std::size_t mirrored = 0; mirrored < 3; ++mirrored)
            costs[mirrored] = timed(mirrored, frames);
        std::printf(
            "round %d: no mirror %.1f ms (cpu %.1f), one %.1f ms (cpu %.1f), two %.1f ms (cpu %.1f)\n", round,
            costs[0].wall_ms, costs[0].cpu_ms, costs[1].wall_ms, costs[1].cpu_ms, costs[2].wall_ms,
            costs[2].cpu_ms);
        for (int i = 0; i < 2; ++i) {
            wall[i].push_back(costs[i + 1].wall_ms / costs[0].wall_ms);
            cpu[i].push_back(costs[i + 1].cpu_ms / costs[0].cpu_ms);
        }
    }
    for (int i = 0; i < 2; ++i)
        std::printf("%s mirror%s over no mirror, frame time (median of %d): wall %.2f, cpu %.2f\n",
                    i == 0 ? "one" : "two", i == 0 ? "" : "s", rounds, bench::median(wall[i]),
                    bench::median(cpu[i]));

    device.wait_idle();
    view.remove_target(player_reference);
    return 0;
}
