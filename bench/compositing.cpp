// Times the compositing of a calibrated panorama of 1, 2 and 4 HD cameras (seams, lens distortion,
// clipping, crossfade and smoothing on) into a 1920x1080 offscreen target on the software driver, in
// each colour-correction mode, against one plain textured full-screen quad into the same target
// drawn by a minimal pipeline and sampled bilinearly, as the composite samples, measured in the same
// run. The cameras blend by alpha, as a view's do when crossfading with a feather. Prints both frame
// times and their ratio, the ratio of the process's CPU time per frame (which a shared machine's
// other load moves far less than the wall time), the time of a mode's first frame, and the quad's
// time through the frames' own anisotropic sampler.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <time.h>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/pipeline.hpp"
#include "my_vulkan/selection.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "support/panorama_view.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// The process's CPU time in milliseconds, the driver's threads included.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Milliseconds per frame, by the clock and of CPU time.
struct frame_time_t {
    double wall = 0;
    double cpu = 0;
};

constexpr VkExtent2D target_extent{1920, 1080};
constexpr VkExtent2D camera_extent{1920, 1080};
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
constexpr int warmup_frames = 2;
constexpr int frames = 10;
constexpr int repeats = 3;
// A slow composite is timed over at least this long rather than a fixed count of frames.
constexpr double min_timed_ms = 1500;
// Correction modes 0 to 6; the last row is mode 6 with the view turning every frame.
constexpr int correction_modes = 7;
// The virtual camera's zoom: the cameras fill the target.
constexpr float view_scale = 1.4f;
constexpr float view_tilt = 0.3f;
// The seams' crossfade and the cameras' feather.
constexpr bool crossfade = true;
constexpr float feather = 0.02f;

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
        // As a view's frame: its draws take the viewport and scissor it sets.
        const VkViewport viewport{0, 0, float(scope.extent.width), float(scope.extent.height), 0, 1};
        const VkRect2D whole{{0, 0}, scope.extent};
        scope.scope.set_viewport(std::span(&viewport, 1));
        scope.scope.set_scissor(std::span(&whole, 1));
        record(scope.scope, scope.index);
        scope.scope.end_render_pass();
        _target.end({}, {});
    }

    // Milliseconds per frame over the timed frames, the device idle before and after.
    frame_time_t time(const std::function<void(my_vulkan::command_buffer_t::scope_t&, std::size_t)>& record) {
        for (int i = 0; i < warmup_frames; ++i)
            frame(record);
        _device.wait_idle();
        const auto start = clock_type::now();
        const double cpu_start = cpu_ms();
        for (int i = 0; i < frames; ++i)
            frame(record);
        _device.wait_idle();
        return {std::chrono::duration<double, std::milli>(clock_type::now() - start).count() / frames,
                (cpu_ms() - cpu_start) / frames};
    }

    // Milliseconds per frame after one warm-up frame, over at least three frames and min_timed_ms.
    frame_time_t
    time_slow(const std::function<void(my_vulkan::command_buffer_t::scope_t&, std::size_t)>& record) {
        frame(record);
        _device.wait_idle();
        const auto start = clock_type::now();
        const double cpu_start = cpu_ms();
        int count = 0;
        double elapsed = 0;
        while (count < 3 || elapsed < min_timed_ms) {
            frame(record);
            _device.wait_idle();
            ++count;
            elapsed = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        }
        return {elapsed / count, (cpu_ms() - cpu_start) / count};
    }

private:
    my_vulkan::device_t& _device;
    my_vulkan::helpers::render_target_t _target;
    my_vulkan::render_pass_t _pass;
    std::map<VkImageView, std::unique_ptr<my_vulkan::framebuffer_t>> _framebuffers;
};

// The share of pixels of the last finished frame that some camera wrote to.
double covered(my_vulkan::helpers::offscreen_render_target_t& target) {
    const auto image = target.read_bgra(true);
    if (!image)
        return 0;
    std::size_t count = 0;
    for (uint32_t y = 0; y < image->height; ++y)
        for (uint32_t x = 0; x < image->width; ++x) {
            const uint8_t* p = &image->pixels[y * image->row_bytes + x * 4];
            count += (p[0] | p[1] | p[2]) != 0;
        }
    return double(count) / (double(image->width) * image->height);
}

// Every camera of the fan in view, each overlapping its neighbours.
float step_degrees(std::size_t cameras) {
    return cameras < 4 ? 60.0f : 35.0f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Modes to time, all by default; --reference also times the per-fragment shading.
    std::vector<int> modes;
    bool with_reference = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--reference")
            with_reference = true;
        else
            modes.push_back(std::atoi(argv[i]));
    }
    if (modes.empty())
        for (int mode = 0; mode <= correction_modes; ++mode)
            modes.push_back(mode);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Kept resident, the driver's allocations at exit stay named for the leak checker's suppressions.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    my_vulkan::instance_t instance("korvane compositing bench", {}, {});
    const auto physical = my_vulkan::pick_physical_device(instance.get(), VK_NULL_HANDLE, {},
                                                          my_vulkan::device_preference_t{"llvmpipe"});
    my_vulkan::device_t device(physical, my_vulkan::find_queue_families(physical, nullptr), {}, {});
    my_vulkan::helpers::offscreen_render_target_t target(device, bgra, target_extent, false, 2);
    frame_loop_t loop(device, target);
    // Read back apart from the timed frames, which would otherwise pay for the copies.
    my_vulkan::helpers::offscreen_render_target_t checked(device, bgra, target_extent, true, 1);
    frame_loop_t check_loop(device, checked);
    const my_vulkan::rendering_output_config_t output{&device, target_extent, loop.render_pass(), 0, true};

    // Camera frames: colour gradients under a checker pattern, different for each camera, uploaded once.
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    std::vector<std::unique_ptr<my_vulkan::helpers::texture_image_t>> images;
    std::vector<korvane::vulkan::color_texture_t> frames_of_cameras;
    for (int c = 0; c < 4; ++c) {
        std::vector<uint8_t> pixels(std::size_t(camera_extent.width) * camera_extent.height * 4);
        for (uint32_t y = 0; y < camera_extent.height; ++y)
            for (uint32_t x = 0; x < camera_extent.width; ++x) {
                uint8_t* texel = &pixels[(std::size_t(y) * camera_extent.width + x) * 4];
                texel[0] = uint8_t(((x / 64 + y / 64) % 2) * 120 + 40 * c);
                texel[1] = uint8_t(y * 255 / camera_extent.height);
                texel[2] = uint8_t(x * 255 / camera_extent.width);
                texel[3] = 255;
            }
        images.push_back(std::make_unique<my_vulkan::helpers::texture_image_t>(device, camera_extent, 4,
                                                                               camera_extent.width * 4));
        images.back()->upload(pool, pixels.data(), pixels.size(), false);
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = images.back()->descriptor();
        frame.main_extent = {camera_extent.width, camera_extent.height};
        frames_of_cameras.push_back(frame);
    }

    const auto plain_modules = my_vulkan::basic_renderer_shader_modules_t{
        my_vulkan::shader_module_t(device.get(), read_shader("plain_texture.vert")),
        my_vulkan::shader_module_t(device.get(), read_shader("plain_texture.frag"))};
    plain_renderer_t plain(output, plain_modules,
                           {false, my_vulkan::blending_t::none, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP});
    using video_renderer_t = korvane::vulkan::video_texture_renderer_t;
    const auto video_modules = video_renderer_t::load_shaders(device.get());
    // Crossfading with a feather, a view blends the cameras by alpha over what is drawn.
    static_assert(crossfade && feather > 0);
    const auto compositing = video_renderer_t::compositing_t::alpha;
    video_renderer_t video(output, video_modules, compositing);
    const auto reference_modules =
        video_renderer_t::load_shaders(device.get(), video_renderer_t::shading_t::per_fragment);
    video_renderer_t per_fragment(output, reference_modules, compositing,
                                  video_renderer_t::shading_t::per_fragment);

    const my_vulkan::texture_sampler_t bilinear(device, my_vulkan::texture_sampler_t::filter_mode_t::linear,
                                                false);
    const auto quad_through = [&](VkSampler sampler) {
        return [&, sampler](my_vulkan::command_buffer_t::scope_t& scope, std::size_t index) {
            static constexpr std::array<glm::vec2, 4> quad{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
            plain.begin_phase({0, index});
            auto& set = plain.buffer();
            set.update_vertices(quad);
            set.update_uniforms({}, {});
            VkDescriptorImageInfo texture = frames_of_cameras[0].main_texture;
            texture.sampler = sampler;
            set.update_texture(0, texture);
            plain.bind(set, scope);
            scope.draw({0, 4}, {0, 1});
        };
    };
    const auto reference = quad_through(bilinear.get());
    const auto anisotropic_reference = quad_through(frames_of_cameras[0].main_texture.sampler);

    std::printf("calibrated panorama into %ux%u, cameras of %ux%u; plain quad: median of %d runs of %d "
                "frames\n",
                target_extent.width, target_extent.height, camera_extent.width, camera_extent.height, repeats,
                frames);
    for (const std::size_t cameras : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
        auto transform = panorama_test::panorama(cameras, {target_extent.width, target_extent.height},
                                                 panorama_test::barrel_lens(), step_degrees(cameras));
        transform.view_state().scale = view_scale;
        transform.view_state().pan_tilt = {0.0f, view_tilt};
        const std::vector<korvane::vulkan::color_texture_t> textures(
            frames_of_cameras.begin(), frames_of_cameras.begin() + long(cameras));
        std::vector<double> plain_times, plain_cpu;
        for (int r = 0; r < repeats; ++r) {
            const frame_time_t t = loop.time(reference);
            plain_times.push_back(t.wall);
            plain_cpu.push_back(t.cpu);
        }
        const double p = median(plain_times);
        const double p_cpu = median(plain_cpu);
        std::vector<double> anisotropic_times;
        for (int r = 0; r < repeats; ++r)
            anisotropic_times.push_back(loop.time(anisotropic_reference).wall);
        std::printf("%zu camera%s: plain quad %.2f ms/frame, through an anisotropic sampler %.2f ms/frame\n",
                    cameras, cameras == 1 ? "" : "s", p, median(anisotropic_times));

        // The PTZ row turns the virtual camera a little every frame.
        int turn = 0;
        for (const int mode : modes) {
            const bool ptz = mode == correction_modes;
            const auto calibration = panorama_test::calibration(ptz ? 6 : mode, cameras);
            const auto through = [&](video_renderer_t& renderer) {
                return [&](my_vulkan::command_buffer_t::scope_t& scope, std::size_t index) {
                    if (ptz)
                        transform.view_state().pan_tilt = {0.002f * float(turn++ % 50), view_tilt};
                    renderer.begin_phase({0, index});
                    korvane::vulkan::render_textures(textures, {}, transform, true, true, 1, feather,
                                                     crossfade, true, false, renderer, scope, calibration,
                                                     std::nullopt);
                };
            };
            const auto composite = through(video);
            // A mode's first frame also builds its pipelines.
            const auto first_start = clock_type::now();
            loop.frame(composite);
            device.wait_idle();
            const double first =
                std::chrono::duration<double, std::milli>(clock_type::now() - first_start).count();
            const frame_time_t c = loop.time_slow(composite);
            std::printf("%zu camera%s, %-11s: render_textures %7.2f ms/frame, plain quad %6.2f ms/frame, "
                        "ratio %5.2f, of CPU time %5.2f, first frame %7.2f ms",
                        cameras, cameras == 1 ? " " : "s",
                        ptz ? "mode 6, PTZ" : ("mode " + std::to_string(mode)).c_str(), c.wall, p, c.wall / p,
                        c.cpu / p_cpu, first);
            if (with_reference) {
                const double r = loop.time_slow(through(per_fragment)).wall;
                std::printf("; per fragment %7.2f ms/frame, ratio %5.2f", r, r / p);
            }
            std::printf("\n");
            if (mode == modes.front()) {
                check_loop.frame(composite);
                const glm::vec2 fov = transform.calc_fov();
                std::printf("  %.0f%% of the target covered, view field %.0f x %.0f degrees\n",
                            100 * covered(checked), fov.x * 57.29578f, fov.y * 57.29578f);
            }
        }
    }
    return 0;
}
