// The cost of a full overlay over a two-camera panorama on the software driver: 23 tracked players
// with markers, labels and trails, and 20 drawn shapes of every kind, against the panorama alone,
// in the same run; and the Vulkan objects a steady frame makes.
//
//   bench_overlay [rounds]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "my_vulkan/helpers/texture_image.hpp"
#include "renderer/view.hpp"
#include "renderer_bench.hpp"
#include "support/panorama_view.hpp"
#include "support/vulkan_creation_count.hpp"

namespace {

using korvane::locked_object_t;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::Viewport;
namespace shapes = korvane::shapes;

// Two views of the same panorama, one bare and one loaded with tracked players and shapes, draw
// into offscreen targets of equal size, and the program compares their time per frame. All field
// positions come from projecting viewport points through the one transform both views are built
// with, so the overlay lies within the picture. Each round times the bare view and then the full
// one, and the medians over the rounds are printed. The players' ids tie the two halves of the
// overlay together: some shapes name players instead of holding points of their own.
constexpr VkExtent2D target_extent{1280, 720};
constexpr korvane::Size2D camera_size{960, 540};
constexpr int frames_per_round = 30;

// The camera count passed here, the two camera sizes set below and the two textures given to each
// view in main have to agree. Scale and tilt are set before anything is projected, since ground()
// reads this transform and every field position would shift with a later change.
Coordinates::PlayerViewTransform panorama() {
    auto transform = panorama_test::panorama(2, {target_extent.width, target_extent.height});
    for (std::size_t i = 0; i < 2; ++i)
        transform.set_camera_size(i, camera_size);
    transform.view_state().scale = 2;
    transform.view_state().pan_tilt.y = 0.3f;
    return transform;
}

// The ground under a viewport point.
Field ground(const Coordinates::PlayerViewTransform& transform, float x, float y) {
    // A viewport point has no single place in the world, so it is first taken into model space at
    // the fixed ray depth and from there onto the field.
    return transform.to<Field>(
        transform.to<Model>(Viewport(x, y, Coordinates::PlayerViewTransform::ray_depth)));
}

// Gives the players the ids p100 to p122, which add_shapes relies on for its polygon and connected
// lines. A smaller count or another numbering would leave those shapes naming players that are not
// in the map.
korvane::view_interface_t::tracked_items_t players(const Coordinates::PlayerViewTransform& transform) {
    korvane::view_interface_t::tracked_items_t items;
    for (int i = 0; i < 23; ++i) {
        korvane::tracked_item_render_info_t item;
        // Spreads the players over the view in five staggered rows: x runs from -0.8 for the first
        // to 0.74 for the last, y from -0.2 down to -0.32. Player 7, for example, has i = 6 and
        // stands under (-0.38, -0.23).
        item.position = ground(transform, -0.8f + 0.07f * float(i), -0.2f - 0.03f * float(i % 5));
        item.primary_color = {i % 2 ? 1.0f : 0.1f, 0.2f, i % 2 ? 0.1f : 1.0f};
        item.secondary_color = {1, 1, 1};
        item.label = "Player " + std::to_string(i + 1);
        item.is_pass_option = true;
        // The trail starts at the player's own position and moves off in a straight line, its
        // thirtieth point 2.9 away in x and 1.45 in y.
        for (int k = 0; k < 30; ++k)
            item.history.push_back(
                Field(item.position.x - 0.1f * float(k), item.position.y + 0.05f * float(k)));
        // The item is moved from here, so its position and history have to be complete before this
        // line.
        items["p" + std::to_string(100 + i)] = std::move(item);
    }
    return items;
}

// Adds 20 shapes: five in each of the three passes of the loop, then a curve, a polygon, connected
// lines, a ballistic arrow and an image. The transform must be the view's own, or the field shapes
// would land elsewhere in its picture.
void add_shapes(korvane::shapes_wrapper_t& store, const Coordinates::PlayerViewTransform& transform) {
    const auto at = [&](float x, float y) { return ground(transform, x, y); };
    for (int i = 0; i < 3; ++i) {
        const float x = -0.6f + 0.5f * float(i);
        store.push_one(
            locked_object_t<shapes::ArrowData>(at(x, -0.5f), at(x + 0.2f, -0.4f), glm::vec4(1, 1, 0, 0.8f)),
            0);
        store.push_one(locked_object_t<shapes::CircleData>(
                           glm::vec2(at(x, -0.7f)), glm::vec2(at(x + 0.05f, -0.7f)), glm::vec4(0, 1, 1, 0.6f),
                           shapes::fill_style_t::solid, coordinate_system_t::field, 0.2f),
                       0);
        const glm::vec3 from(at(x, -0.8f), 0.0f), to(at(x + 0.1f, -0.6f), 0.0f);
        store.push_one(locked_object_t<shapes::RectangleData>(from, to, glm::vec4(1, 0, 1, 0.4f),
                                                              shapes::fill_style_t::pattern,
                                                              coordinate_system_t::field),
                       0);
        // The stroke is given in viewport coordinates and so skips ground(). Its 40 points run
        // from x = -0.8 to 0.76 in a wave of height 0.05 around y = 0.3, 0.4 or 0.5, which keeps
        // the three strokes apart.
        std::vector<glm::vec2> stroke;
        for (int k = 0; k < 40; ++k)
            stroke.push_back(
                glm::vec2(-0.8f + 0.04f * float(k), 0.3f + 0.1f * float(i) + 0.05f * std::sin(float(k))));
        store.push_one(locked_object_t<shapes::sketch_data_t>(glm::vec4(1, 1, 1, 0.9f),
                                                              shapes::Polyline(stroke, false, 0.01f),
                                                              coordinate_system_t::viewport),
                       0);
        store.push_one(locked_object_t<shapes::TextData>("Overlay " + std::to_string(i),
                                                         Viewport(-0.9f, 0.9f - 0.1f * float(i), 0),
                                                         glm::vec4(1, 1, 1, 1), 0.05f, false),
                       0);
    }
    locked_object_t<shapes::CurveData> curve(glm::vec4(0, 0, 1, 1), coordinate_system_t::field);
    // The points are added through the callback because the curve sits inside a locked object.
    // Their times rise by 45000 a point, and the curve is marked done after the eighth, before the
    // store takes it.
    curve([&](shapes::CurveData& c) {
        for (int k = 0; k < 8; ++k)
            c.add_point(glm::vec2(at(-0.5f + 0.12f * float(k), -0.35f + 0.02f * float(k % 2))),
                        korvane::time_point_t(int64_t(k) * 45000));
        c.set_done();
    });
    store.push_one(std::move(curve), 0);
    locked_object_t<shapes::PolygonData> polygon(glm::vec4(1, 0.5f, 0, 0.3f));
    // The corners are given as player ids, without positions, so this shape depends on the items
    // handed to the view each frame. p100, p105 and p110 are the players with i = 0, 5 and 10.
    polygon([](shapes::PolygonData& p) {
        p.toggle_player("p100");
        p.toggle_player("p105");
        p.toggle_player("p110");
    });
    store.push_one(std::move(polygon), 0);
    locked_object_t<shapes::ConnectedLinesData> lines(glm::vec4(1, 0, 0, 1));
    lines([](shapes::ConnectedLinesData& l) { l.players = {"p112", "p115", "p118", "p121"}; });
    store.push_one(std::move(lines), 0);
    store.push_one(locked_object_t<shapes::BallisticArrowData>(glm::vec3(at(-0.2f, -0.3f), 0.0f),
                                                               glm::vec3(at(0.3f, -0.25f), 0.0f),
                                                               glm::vec4(1, 0.4f, 0, 1)),
                   0);
    const cv::Mat_<cv::Vec4b> picture(120, 160, cv::Vec4b(40, 200, 90, 255));
    // The rightmost step applies first: the unit square grows to 160 by 120, the picture's own
    // columns and rows, moves by (1080, 40), and then y changes sign. Corner (0, 0) ends at (1080,
    // -40) and (1, 1) at (1240, -160), so the image stays inside the 1280 wide target.
    const glm::mat4 placed =
        glm::scale(glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(1, -1, 1)), glm::vec3(1080, 40, 0)),
                   glm::vec3(160, 120, 1));
    store.push_one(
        locked_object_t<shapes::image_data_t>(picture, placed, coordinate_system_t::window, 0.8f, 0u), 0);
}

// Both figures are averages over one round's frames, not totals.
struct measured_t {
    double ms = 0;
    double objects_per_frame = 0;
};

// Measures one view for one round. The items are handed over again on each frame, so the cost of
// taking them in is part of the result.
measured_t run(korvane::view_t& view, my_vulkan::device_t& device,
               const korvane::view_interface_t::tracked_items_t& items) {
    // A steady frame: the host hands the tracked items, then the view draws.
    const auto frame = [&] {
        view.set_tracked_items(items);
        view.draw(false);
    };
    // These frames are left out of the figures, so what the view sets up on its first draws counts
    // neither as time nor as objects made. The wait after them keeps their unfinished device work
    // out of the timed span.
    for (int i = 0; i < 4; ++i)
        frame();
    device.wait_idle();
    vulkan_test::creation_count_t created;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames_per_round; ++i)
        frame();
    // A draw can return before the device has finished it, so the clock is read only after this
    // wait. 900 ms for the 30 frames would give 30 ms a frame.
    device.wait_idle();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        frames_per_round;
    // The division is done in double to keep fractions: 15 objects over 30 frames give 0.5, where
    // integer division would hide them as 0.
    return {ms, double(created.get()) / frames_per_round};
}

} // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0 and, like a negative one, is raised to one
    // round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Only the device of this output is used, so its 16 by 16 size has no bearing on the frames.
    // It is declared first because everything below refers to its device and has to be destroyed
    // before it.
    bench::software_output_t output("overlay bench", {16, 16});
    auto& device = output.device;
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    const auto left =
        bench::camera_picture(device, pool, {uint32_t(camera_size.width), uint32_t(camera_size.height)}, 0);
    const auto right =
        bench::camera_picture(device, pool, {uint32_t(camera_size.width), uint32_t(camera_size.height)}, 1);
    auto resources = std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(device);
    const auto transform = panorama();

    // Both views get the same transform, shared resources and camera pictures, so they differ only
    // in labels, markers and shapes. The textures hold descriptors of the left and right images,
    // which must outlive the views.
    const auto make_view = [&](bool full) {
        auto view = std::make_unique<korvane::view_t>(
            transform, korvane::vulkan::render_context_t{{0, false, device}, VK_FORMAT_B8G8R8A8_UNORM},
            resources);
        std::vector<korvane::view_t::texture_reference_t> textures(2);
        textures[0].main_texture = left->descriptor();
        textures[1].main_texture = right->descriptor();
        for (auto& t : textures)
            t.colorrange = 0;
        view->set_textures(std::move(textures));
        view->drawing_options([full](korvane::view_drawing_options_t& o) {
            o.show_all_player_labels = full;
            o.show_all_player_markers = full;
        });
        if (full)
            add_shapes(view->shapes(), transform);
        return view;
    };
    auto full = make_view(true);
    auto bare = make_view(false);
    // The target's format matches the one in the view's render context, and its extent is the
    // viewport size the panorama was built for.
    my_vulkan::helpers::offscreen_render_target_t full_target(device, VK_FORMAT_B8G8R8A8_UNORM, target_extent,
                                                              false, 2);
    my_vulkan::helpers::offscreen_render_target_t bare_target(device, VK_FORMAT_B8G8R8A8_UNORM, target_extent,
                                                              false, 2);
    full->add_target(full_target.render_target());
    bare->add_target(bare_target.render_target());
    const auto items = players(transform);
    // The bare view gets an empty map through the same call, so both views go through the same
    // steps in a frame.
    const korvane::view_interface_t::tracked_items_t none;

    std::vector<double> full_ms, bare_ms, ratios;
    double full_objects = 0, bare_objects = 0;
    for (int r = 0; r < rounds; ++r) {
        // The two runs of a round follow each other directly, so a slow spell of the machine tends
        // to hit both and largely cancels in their ratio.
        const auto b = run(*bare, device, none);
        const auto f = run(*full, device, items);
        bare_ms.push_back(b.ms);
        full_ms.push_back(f.ms);
        ratios.push_back(f.ms / b.ms);
        // The object counts are overwritten each round, so the summary shows those of the last
        // round, while the times are medians.
        full_objects = f.objects_per_frame;
        bare_objects = b.objects_per_frame;
        std::printf("round %d: panorama alone %.2f ms, full overlay %.2f ms, ratio %.2f\n", r + 1, b.ms, f.ms,
                    f.ms / b.ms);
    }
    std::printf("%d frames of %ux%u per round, %d rounds, medians:\n", frames_per_round, target_extent.width,
                target_extent.height, rounds);
    std::printf("  panorama alone: %.2f ms a frame, %.1f Vulkan objects made a frame\n",
                bench::median(bare_ms), bare_objects);
    std::printf("  full overlay:   %.2f ms a frame, %.1f Vulkan objects made a frame\n",
                bench::median(full_ms), full_objects);
    // This is the median of the rounds' own ratios, not the ratio of the two medians above: 1.1,
    // 1.2 and 1.6 give 1.2, so one disturbed round does not move it much. The target is only
    // printed and does not affect the exit status.
    std::printf("  ratio: %.2f (target <= 1.3)\n", bench::median(ratios));
    return 0;
}
