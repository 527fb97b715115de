// Times text on the software driver: 23 labels of 12 characters laid out and drawn per frame
// into a 1280x720 offscreen target through the distance-field text renderer, against the image
// renderer drawing the same number of vertices over each label's box from the same atlas (one
// textured draw per label), measured in the same run. Prints both frame times, their ratio and
// the time the font took to build its atlas.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "generated/resources/resources.hpp"
#include "my_vulkan/device.hpp"
#include "renderer/font/distance_field_font.hpp"
#include "renderer/vulkan/renderers/textured_renderers.hpp"
#include "renderer_bench.hpp"
#include "support/vulkan_frames.hpp"

namespace {

using namespace korvane::vulkan;
using clock_type = std::chrono::steady_clock;
using scope_t = my_vulkan::command_buffer_t::scope_t;

constexpr VkExtent2D target_extent{1280, 720};
constexpr int labels_per_frame = 23;
constexpr int warmup_frames = 3;
constexpr int timed_frames = 30;
constexpr int repeats = 5;

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::software_output_t gpu("korvane text draw bench", target_extent);
    auto& device = gpu.device;
    auto& drawer = gpu.drawer;
    const auto& output = gpu.output;

    const auto build_start = clock_type::now();
    const auto font = std::make_shared<const korvane::DistanceFieldFont>(
        resources::get_nanum_gothic_regular_font_data(false));
    const double build_ms =
        std::chrono::duration<double, std::milli>(clock_type::now() - build_start).count();

    df_font_renderer_t text(output, font, df_font_renderer_t::load_shaders(device.get()));
    image_renderer_t images(output, my_vulkan::blending_t::alpha,
                            image_renderer_t::load_shaders(device.get()));

    // Labels of 12 characters over the picture, 18 pixels a line.
    const float aspect = float(target_extent.width) / float(target_extent.height);
    const float size = 2.0f * 18 / float(target_extent.height);
    struct label_t {
        std::string text;
        glm::vec2 position;
        glm::mat4 transform;
        std::vector<image_renderer_vertex_t> strip;
    };
    std::vector<label_t> labels;
    const glm::vec4 colour(1, 1, 0.8f, 1);
    for (int i = 0; i < labels_per_frame; ++i) {
        std::string name = "Player " + std::to_string(10 + i) + " Ab";
        name.resize(12, 'x');
        const glm::vec2 position(-0.9f + 0.35f * float(i % 5), -0.8f + 0.33f * float(i / 5));
        const auto box = font->text_box(name);
        const auto quads = font->calc_vertices(name).vertices.size();
        // The same vertex count as the text's quads, as one strip over the text's box.
        std::vector<image_renderer_vertex_t> strip;
        for (std::size_t k = 0; k < quads; ++k) {
            const float f = float(k / 2) / float(quads / 2 - 1);
            const float x = box.min.x + f * box.size.x;
            const float y = k % 2 == 0 ? box.min.y : box.min.y + box.size.y;
            strip.push_back({{x, y}, {f * 0.1f, k % 2 == 0 ? 0.1f : 0.0f}});
        }
        labels.push_back(
            {name, position, font->calc_transform(name, position, size, aspect, false), std::move(strip)});
    }

    const auto text_frame = [&](scope_t& scope, uint64_t index) {
        text.begin_phase({0, index});
        for (const auto& label : labels)
            text.draw(scope, label.text, colour, label.position, size, aspect, false);
    };
    const auto image_frame = [&](scope_t& scope, uint64_t index) {
        images.begin_phase({0, index});
        for (const auto& label : labels)
            images.draw(text.atlas().descriptor(), label.strip, {label.transform}, {1, 1, true}, scope);
    };

    std::printf("%d labels of 12 characters per frame into %ux%u on the software driver, against the image "
                "renderer over the same boxes with as many vertices; median of %d runs of %d frames\n",
                labels_per_frame, target_extent.width, target_extent.height, repeats, timed_frames);
    std::vector<double> text_times, image_times;
    for (int r = 0; r < repeats; ++r) {
        image_times.push_back(bench::time_frames(device, drawer, warmup_frames, timed_frames, image_frame));
        text_times.push_back(bench::time_frames(device, drawer, warmup_frames, timed_frames, text_frame));
    }
    const double t = bench::median(text_times), q = bench::median(image_times);
    std::printf("text %7.3f ms/frame, image quads %7.3f ms/frame, ratio %5.2f (target 1.50 at most)\n", t, q,
                t / q);
    std::printf("atlas and distance map built in %.1f ms\n", build_ms);
    return 0;
}
