// Times the compositing of 1, 2 and 4 cameras of 960x540 into a 1280x720 offscreen target on the
// software driver, against one plain textured full-screen quad into the same target drawn by a
// minimal pipeline, measured in the same run. Prints the frame times and their ratio per count.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/pipeline.hpp"
#include "my_vulkan/selection.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr VkExtent2D target_extent{1280, 720};
constexpr VkExtent2D camera_extent{960, 540};
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
constexpr int warmup_frames = 2;
constexpr int frames = 10;
constexpr int repeats = 3;

struct plain_uniforms_t {
    glm::vec4 unused{0.0f};
};

void write_std140(my_vulkan::std140_writer_t& out, const plain_uniforms_t& uniforms) {
    out.write(uniforms.unused);
}

using plain_renderer_t = my_vulkan::basic_renderer_t<plain_uniforms_t, plain_uniforms_t, glm::vec2, 1, 0>;

std::vector<std::byte> read_shader(const std::string& name) {
    std::ifstream file(std::string(KORVANE_BENCH_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        throw std::runtime_error("no shader " + name);
    std::vector<std::byte> out(bytes.size());
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.data()));
    return out;
}

// Frames through one colour pass on the target; `record` draws into the open pass.
class frame_loop_t {
public:
    frame_loop_t(my_vulkan::device_t& device, my_vulkan::helpers::offscreen_render_target_t& target)
        : _device(device), _target(target.render_target()),
          _pass(device.get(), bgra, VK_FORMAT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ATTACHMENT_LOAD_OP_CLEAR) {}

    VkRenderPass render_pass() const { return _pass.get(); }

    void frame(const std::function<void(my_vulkan::command_buffer_t::scope_t&, std::size_t)>& record) {
        auto scope = _target.begin(_target.rect());
        auto& framebuffer = _framebuffers[scope.image_view];
        if (!framebuffer)
            framebuffer = std::make_unique<my_vulkan::framebuffer_t>(
                _device.get(), _pass.get(), std::vector{scope.image_view}, scope.extent);
        VkClearValue clear{};
        clear.color = {{0, 0, 0, 1}};
        scope.scope.begin_render_pass(_pass.get(), framebuffer->get(), {{0, 0}, scope.extent},
                                      std::span(&clear, 1), VK_SUBPASS_CONTENTS_INLINE);
        record(scope.scope, scope.index);
        scope.scope.end_render_pass();
        _target.end({}, {});
    }

    // Milliseconds per frame over the timed frames, the device idle before and after.
    double time(const std::function<void(my_vulkan::command_buffer_t::scope_t&, std::size_t)>& record) {
        for (int i = 0; i < warmup_frames; ++i)
            frame(record);
        _device.wait_idle();
        const auto start = clock_type::now();
        for (int i = 0; i < frames; ++i)
            frame(record);
        _device.wait_idle();
        return std::chrono::duration<double, std::milli>(clock_type::now() - start).count() / frames;
    }

private:
    my_vulkan::device_t& _device;
    my_vulkan::helpers::render_target_t _target;
    my_vulkan::render_pass_t _pass;
    std::map<VkImageView, std::unique_ptr<my_vulkan::framebuffer_t>> _framebuffers;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Kept resident, the driver's allocations at exit stay named for the leak checker's suppressions.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    my_vulkan::instance_t instance("korvane compositing bench", {}, {});
    const auto physical = my_vulkan::pick_physical_device(instance.get(), VK_NULL_HANDLE, {},
                                                          my_vulkan::device_preference_t{"llvmpipe"});
    my_vulkan::device_t device(physical, my_vulkan::find_queue_families(physical, nullptr), {}, {});
    my_vulkan::helpers::offscreen_render_target_t target(device, bgra, target_extent, false, 2);
    frame_loop_t loop(device, target);
    const my_vulkan::rendering_output_config_t output{&device, target_extent, loop.render_pass(), 0, false};

    // Camera frames: a different grey gradient each, uploaded once.
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    std::vector<std::unique_ptr<my_vulkan::helpers::texture_image_t>> images;
    std::vector<korvane::vulkan::color_texture_t> frames_of_cameras;
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> pixels(std::size_t(camera_extent.width) * camera_extent.height * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t((i / 4 % camera_extent.width) * 255 / camera_extent.width + 40 * c);
        images.push_back(std::make_unique<my_vulkan::helpers::texture_image_t>(device, camera_extent, 4,
                                                                               camera_extent.width * 4));
        images.back()->upload(pool, pixels.data(), pixels.size(), false);
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = images.back()->descriptor();
        frames_of_cameras.push_back(frame);
    }

    const auto plain_modules = my_vulkan::basic_renderer_shader_modules_t{
        my_vulkan::shader_module_t(device.get(), read_shader("plain_texture.vert")),
        my_vulkan::shader_module_t(device.get(), read_shader("plain_texture.frag"))};
    plain_renderer_t plain(output, plain_modules,
                           {false, my_vulkan::blending_t::none, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP});
    const auto video_modules = korvane::vulkan::video_texture_renderer_t::load_shaders(device.get());
    korvane::vulkan::video_texture_renderer_t video(
        output, video_modules, korvane::vulkan::video_texture_renderer_t::compositing_t::additive);

    const auto reference = [&](my_vulkan::command_buffer_t::scope_t& scope, std::size_t index) {
        static constexpr std::array<glm::vec2, 4> quad{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
        plain.begin_phase({0, index});
        auto& set = plain.buffer();
        set.update_vertices(quad);
        set.update_uniforms({}, {});
        set.update_texture(0, frames_of_cameras[0].main_texture);
        plain.bind(set, scope);
        scope.draw({0, 4}, {0, 1});
    };

    std::printf("compositing into %ux%u, cameras of %ux%u, median of %d runs of %d frames\n",
                target_extent.width, target_extent.height, camera_extent.width, camera_extent.height, repeats,
                frames);
    for (const std::size_t cameras : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
        // Raw video: the cameras side by side across the viewport, clipped at their seams.
        Coordinates::PlayerViewTransform transform(cameras);
        transform.prepare_fragments(cameras, {}, {});
        transform.set_display_mode(Coordinates::DisplayMode::raw_video);
        transform.set_viewport({0, 0}, {target_extent.width, target_extent.height}, false);
        const std::vector<korvane::vulkan::color_texture_t> textures(
            frames_of_cameras.begin(), frames_of_cameras.begin() + long(cameras));
        const auto composite = [&](my_vulkan::command_buffer_t::scope_t& scope, std::size_t index) {
            video.begin_phase({0, index});
            korvane::vulkan::render_textures(textures, {}, transform, false, false, 1, 0, true, true, false,
                                             video, scope, std::nullopt, std::nullopt);
        };
        std::vector<double> composited, plain_times;
        for (int r = 0; r < repeats; ++r) {
            plain_times.push_back(loop.time(reference));
            composited.push_back(loop.time(composite));
        }
        const double c = median(composited), p = median(plain_times);
        std::printf("%zu camera%s: render_textures %.2f ms/frame, plain quad %.2f ms/frame, ratio %.2f\n",
                    cameras, cameras == 1 ? " " : "s", c, p, c / p);
    }
    return 0;
}
