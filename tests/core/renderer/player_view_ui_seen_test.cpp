// The controller as a user meets it: input in user-interface points driven into it as the host
// forwards it, the animation stepped and a real view drawn on the software driver, the store and
// the picture checked against what the input should have drawn.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "renderer/offscreen_target.hpp"
#include "renderer/player_view_ui.hpp"
#include "renderer/view.hpp"
#include "support/flat_shape_reference.hpp"
#include "support/scripted_view.hpp"
#include "support/texture_readback.hpp"
#include "support/two_camera_view.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace player_view_ui_seen_tests {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::drag_mode_t;
using korvane::locked_object_t;
using korvane::offscreen_target_vulkan_t;
using korvane::player_view_ui_t;
using korvane::Shape;
using korvane::tap_mode_t;
using korvane::view_t;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::user_interface;
using korvane::coordinates::Window;
namespace shapes = korvane::shapes;

// A small picture keeps the comparisons pixel by pixel quick. User-interface and window points
// have the same size here, one to a pixel.
constexpr std::uint32_t width = 320;
constexpr std::uint32_t height = 180;
constexpr float frame_time = 1.0f / 60;

// Three clearly different colours, so that a shape drawn with another one's colour fails. All are
// opaque, so over black the pixel is the colour itself.
const glm::vec4 arrow_colour(1.0f, 0.5f, 0.0f, 1.0f);
const glm::vec4 sketch_colour(0.0f, 1.0f, 1.0f, 1.0f);
const glm::vec4 polygon_colour(0.25f, 0.5f, 1.0f, 1.0f);

// Both colours of a pair are the same, so the expected picture does not depend on which of the two
// a shape uses.
player_view_ui_t::color_pair_t palette(Shape shape) {
    switch (shape) {
    case Shape::arrow:
        return {arrow_colour, arrow_colour};
    case Shape::sketch:
        return {sketch_colour, sketch_colour};
    case Shape::polygon:
        return {polygon_colour, polygon_colour};
    default:
        return {glm::vec4(1.0f), glm::vec4(1.0f)};
    }
}

// Joins a real view, an offscreen target and the controller. Gestures go through drag() or
// straight to the controller, and frame() then steps, draws and reads back. It also fits the map
// from pixels to the ground that the reference shapes are evaluated with.
class ControllerSeenAsAUser : public vulkan_test::device_test {
protected:
    void SetUp() override {
        // Closer in than the default view, so that a metre of field spans some 14 pixels.
        auto transform = korvane::test::calibrated_pair({width, height}, DisplayMode::simulated_ptz);
        transform.view_state().scale *= 3;
        view = std::make_shared<view_t>(
            transform, korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM},
            shared());
        // Both cameras show solid black, so whatever is lit in the picture was drawn by the
        // annotations.
        view->set_textures({vulkan_test::solid_texture(solids, {0, 0, 0, 255}),
                            vulkan_test::solid_texture(solids, {0, 0, 0, 255})});
        // The target needs the view's backend, which is only handed out inside with_scene.
        // TearDown removes it the same way.
        view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
            target = std::make_unique<offscreen_target_vulkan_t>(backend, width, height);
        });
        ui = std::make_unique<player_view_ui_t>(view, palette, korvane::field_type_t::soccer);
    }

    // The pipelines, made once for the suite and gone before its device.
    static std::shared_ptr<view_t::backend_t::shared_resource_t> shared() {
        // Made on first use, because the device does not exist yet when static members are
        // initialised.
        if (!resources)
            resources = std::make_shared<view_t::backend_t::shared_resource_t>(device());
        return resources;
    }
    static void TearDownTestSuite() {
        // The static pointer would otherwise keep the pipelines until the program ends, long after
        // the base class has given up the device.
        resources.reset();
        device_test::TearDownTestSuite();
    }
    static inline std::shared_ptr<view_t::backend_t::shared_resource_t> resources;

    void TearDown() override {
        // The order matters. The controller acts on the view when it is destroyed, so it goes
        // first; the target is removed while the backend still exists; and the device has finished
        // its work before their memory is released.
        ui.reset();
        view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) { target->remove(backend); });
        device().wait_idle();
        target.reset();
        view.reset();
        device_test::TearDown();
    }

    PlayerViewTransform transform() const { return view->calibrated_view.transform().copy(); }
    // Projects a point on the ground itself, at height zero, where the drawn shapes lie.
    user_interface seen(Field f) const { return transform().to<user_interface>(Model(f.x, f.y, 0.0f)); }
    // The ground under a window point as the last frame saw it: a plane seen through the virtual
    // camera, so one homography, fitted at the window's corners.
    Field ground(float x, float y) const {
        // The map works in homogeneous coordinates, so the result is divided by its third
        // component.
        const cv::Matx31d g = ground_map * cv::Matx31d(x, y, 1);
        return Field(float(g(0) / g(2)), float(g(1) / g(2)));
    }

    // Four pairs of corners determine the homography completely and so cannot show an error. A
    // fifth point inside the window, (96, 108), is therefore checked to within a millimetre.
    void fit_ground_map(const PlayerViewTransform& t) {
        std::vector<cv::Point2f> window, field;
        for (const glm::vec2& corner :
             {glm::vec2(0, 0), glm::vec2(width, 0), glm::vec2(width, height), glm::vec2(0, height)}) {
            window.emplace_back(corner.x, corner.y);
            const Field f = t.to<Field>(Window(corner));
            field.emplace_back(f.x, f.y);
        }
        ground_map = cv::Matx33d(cv::getPerspectiveTransform(window, field));
        const Field check = t.to<Field>(Window(0.3f * width, 0.6f * height));
        ASSERT_LT(glm::distance(glm::vec2(ground(0.3f * width, 0.6f * height)), glm::vec2(check)), 1e-3f);
    }

    // One display refresh as the host runs it.
    my_vulkan::helpers::bgra_image_t frame(float dt = frame_time) {
        // Step, draw and notify in this order, as the host does. The ground map is fitted after
        // the step, from the transform that was drawn; fitted earlier, it would describe the frame
        // before.
        ui->advance_animation(dt);
        view->draw(false);
        ui->notify_draw();
        fit_ground_map(transform());
        const cv::Mat_<cv::Vec4b> rgba = target->read_bgra();
        // The rows follow one another without padding, so a pixel starts at (y * width + x) * 4.
        my_vulkan::helpers::bgra_image_t image{width, height, std::size_t(width) * 4,
                                               std::vector<uint8_t>(std::size_t(width) * height * 4)};
        for (int y = 0; y < rgba.rows; ++y)
            for (int x = 0; x < rgba.cols; ++x) {
                uint8_t* p = image.pixels.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
                // The target stores red first and the image wants blue first, so channels 0 and 2
                // change places.
                const cv::Vec4b c = rgba(y, x);
                // Colour only: what the shapes leave in the alpha channel is not what is seen.
                p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
            }
        return image;
    }

    // The path needs at least one point and dt must be above zero, as the velocity handed on is
    // the distance between neighbouring points divided by it. One point alone is a press and a
    // release without a move.
    void drag(drag_mode_t mode, const std::vector<user_interface>& path, float dt = frame_time) {
        ui->set_drag_mode(mode);
        ui->begin_drag(path.front(), false);
        for (std::size_t i = 1; i < path.size(); ++i)
            ui->continue_drag(path[i], user_interface((path[i] - path[i - 1]) / dt), dt);
        ui->end_drag(dt);
    }

    // How far apart the ground points of neighbouring pixels lie.
    float footprint(float x, float y) const {
        // The larger of the steps to the right and downwards. It grows with the distance from the
        // camera, so an edge tolerance given in pixels has to be turned into metres for each
        // pixel.
        const Field here = ground(x, y);
        return std::max(glm::distance(glm::vec2(here), glm::vec2(ground(x + 1, y))),
                        glm::distance(glm::vec2(here), glm::vec2(ground(x, y + 1))));
    }

    // The picture the arrow alone gives over the black scene.
    vulkan_test::expected_pixel_t arrow_pixel(const shapes::ArrowData& arrow, uint32_t x, uint32_t y) const {
        // A pixel is judged at its centre, half a point in from its corner.
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        const auto sample = shape_reference::arrow(arrow.from, arrow.to, 2 * arrow.width, arrow.head,
                                                   arrow.color, ground(px, py));
        // Blending over black leaves colour times alpha. The opaque arrow colour becomes 255, 128,
        // 0, stored below with blue first.
        const glm::vec3 rgb = glm::vec3(sample.color) * sample.color.a * 255.0f;
        // A pixel within one and a half footprints of the outline is marked as an edge, since its
        // colour depends on how the rasteriser covers it.
        return {{uint8_t(std::lround(rgb.b)), uint8_t(std::lround(rgb.g)), uint8_t(std::lround(rgb.r)), 255},
                sample.edge < 1.5f * footprint(px, py)};
    }

    // Members are destroyed in reverse order, so the textures go after the idle guard declared
    // below them.
    vulkan_test::solid_textures_t solids{device()};
    vulkan_test::idle_guard_t idle{device()};
    std::shared_ptr<view_t> view;
    std::unique_ptr<offscreen_target_vulkan_t> target;
    std::unique_ptr<player_view_ui_t> ui;
    // Filled by frame(), so ground(), footprint() and arrow_pixel() give nothing useful before the
    // first frame.
    cv::Matx33d ground_map;
};

// Bright when the three colours add up to more than 60 of 765, which leaves room for small
// deviations from black. There is no range check: the caller must keep x and y inside the image.
bool lit(const my_vulkan::helpers::bgra_image_t& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + std::size_t(y) * image.row_bytes + std::size_t(x) * 4;
    return p[0] + p[1] + p[2] > 60;
}

std::size_t lit_count(const my_vulkan::helpers::bgra_image_t& image) {
    std::size_t n = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            n += lit(image, int(x), int(y));
    return n;
}

TEST_F(ControllerSeenAsAUser, ArrowDragRunsFromThePressToTheRelease) {
    // Projected before the drag. The view does not move while an arrow is drawn, so these points
    // still fit afterwards.
    const user_interface press = seen(Field(-6, -2)), release = seen(Field(5, 2));
    std::vector<user_interface> path;
    // Eleven points and so ten equal moves, the first on the press and the last on the release.
    for (int i = 0; i <= 10; ++i)
        path.push_back(user_interface(press + (release - press) * (float(i) / 10)));
    drag(drag_mode_t::arrow, path);
    // The frame also fits the ground map that arrow_pixel needs below.
    const auto image = frame();

    const auto* stored = view->shapes().last<locked_object_t<shapes::ArrowData>>();
    ASSERT_NE(stored, nullptr);
    const auto arrow = stored->copy();
    // One centimetre allows for the way to user-interface points and back in float.
    EXPECT_NEAR(arrow.from.x, -6, 1e-2);
    EXPECT_NEAR(arrow.from.y, -2, 1e-2);
    EXPECT_NEAR(arrow.to.x, 5, 1e-2);
    EXPECT_NEAR(arrow.to.y, 2, 1e-2);
    EXPECT_EQ(arrow.color, arrow_colour);
    EXPECT_TRUE(vulkan_test::image_matches_but_edges(
        image, [&](uint32_t x, uint32_t y) { return arrow_pixel(arrow, x, y); }, 3, 0.1, "seen_arrow"));
    // A blank picture must not pass, so a minimum of lit pixels is asked for as well.
    EXPECT_GT(lit_count(image), 250u);
}

TEST_F(ControllerSeenAsAUser, SketchDragDrawsAlongThePathAndUndoTakesItAway) {
    // An arrow is drawn first, so that the undo at the end has something it must leave alone.
    drag(drag_mode_t::arrow, {seen(Field(-6, 3)), seen(Field(-1, 3))});
    const auto arrow = view->shapes().last<locked_object_t<shapes::ArrowData>>()->copy();
    const auto arrow_only = frame();

    // A bend through three field points, in moves of a few pixels.
    const std::vector<Field> corners{Field(-5, -3), Field(0, 1), Field(5, -3)};
    std::vector<user_interface> path;
    // Each leg gives twenty points, from its start to 19/20 of its length. Its end is the start of
    // the next leg, and the last corner is added on its own, which makes 41 points without
    // duplicates.
    for (std::size_t c = 1; c < corners.size(); ++c)
        for (int i = 0; i < 20; ++i)
            path.push_back(user_interface(
                seen(Field(glm::mix(glm::vec2(corners[c - 1]), glm::vec2(corners[c]), float(i) / 20)))));
    path.push_back(seen(corners.back()));
    drag(drag_mode_t::sketch, path);
    const auto image = frame();

    const auto sketch = view->shapes().last<locked_object_t<shapes::sketch_data_t>>()->copy();
    EXPECT_EQ(sketch.color, sketch_colour);
    std::vector<glm::vec2> line;
    // The vertices are taken two by two, and the first of each pair is enough to trace the stroke.
    for (std::size_t i = 0; i < sketch.line.vertices().size(); i += 2)
        line.push_back(sketch.line.vertices()[i].position);
    // More than a hundred points out of 41 moves: the stroke was refined and not just stored as it
    // came in.
    ASSERT_GT(line.size(), 100u);
    // The distance to the nearest leg of the drawn path. from_line below does the same for the
    // stored stroke.
    const auto from_path = [&](glm::vec2 p) {
        float d = 1e9f;
        for (std::size_t c = 1; c < corners.size(); ++c)
            d = std::min(d, shape_reference::from_segment(p, corners[c - 1], corners[c]));
        return d;
    };
    const auto from_line = [&](glm::vec2 p) {
        float d = 1e9f;
        for (std::size_t i = 1; i < line.size(); ++i)
            d = std::min(d, shape_reference::from_segment(p, line[i - 1], line[i]));
        return d;
    };
    // The smoothed stroke cuts the corner but stays near the path, in field metres.
    for (const glm::vec2& p : line)
        EXPECT_LT(from_path(p), 1.0f) << p.x << ", " << p.y;
    // The smoothing may cut the bend but must not shift the start, where the user pressed.
    EXPECT_LT(glm::distance(line.front(), glm::vec2(corners.front())), 0.05f);

    // Lit by the sketch: within its half width of 0.2 m of the stroke, and the whole stroke lit
    // along its middle (its faded end aside).
    std::size_t stray = 0, sketched = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            // Pixels already lit by the arrow are left out, or they would count as stray light far
            // from the stroke.
            const bool by_arrow = arrow_pixel(arrow, x, y).colour[3] && lit(arrow_only, int(x), int(y));
            if (!lit(image, int(x), int(y)) || by_arrow)
                continue;
            ++sketched;
            // The allowance beyond the half width is one and a half footprints at this pixel, so a
            // far pixel may lie further off in metres than a near one.
            stray += from_line(ground(px, py)) > 0.2f + 1.5f * footprint(px, py);
        }
    EXPECT_EQ(stray, 0u);
    EXPECT_GT(sketched, 200u);
    std::size_t dark = 0;
    // Every fifth point, without the last ten where the stroke fades. The ten is added to i
    // because taking it from an unsigned size would wrap round for a short line.
    for (std::size_t i = 0; i + 10 < line.size(); i += 5) {
        const glm::vec2 at = transform().to<Window>(Model(line[i].x, line[i].y, 0.0f));
        bool near = false;
        // A block of three by three pixels, since the cast to int cuts the projected point down to
        // a neighbouring pixel at times.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                near = near || lit(image, int(at.x) + dx, int(at.y) + dy);
        dark += !near;
    }
    EXPECT_EQ(dark, 0u);

    // Undone, the next frame is the arrow's again.
    ui->undo_last_annotation();
    const auto after = frame();
    // Exactly the same bytes: neither the view nor the arrow has changed since the first frame, so
    // the sketch may leave nothing behind.
    EXPECT_EQ(after.pixels, arrow_only.pixels);
    EXPECT_TRUE(vulkan_test::image_matches_but_edges(
        after, [&](uint32_t x, uint32_t y) { return arrow_pixel(arrow, x, y); }, 3, 0.1, "seen_after_undo"));
}

TEST_F(ControllerSeenAsAUser, PolygonTapsOnThreePlayersFillTheTriangleWithMarkersAtThePlayers) {
    const std::vector<std::pair<std::string, Field>> players{
        {"a", Field(-7, -3)}, {"b", Field(6, -3.5f)}, {"c", Field(0, 4)}};
    view_t::tracked_items_t items;
    for (const auto& [id, at] : players) {
        korvane::tracked_item_render_info_t item;
        item.position = at;
        items[id] = item;
    }
    view->set_tracked_items(items);
    ui->set_tap_mode(tap_mode_t::polygon);
    // Aims a metre above the feet and then 3 points right and 2 up, because a user does not hit a
    // player exactly. The polygon must still pick up the player.
    for (const auto& [id, at] : players)
        ui->tap(user_interface(transform().to<user_interface>(Model(at.x, at.y, 1.0f)) + glm::vec2(3, -2)));
    EXPECT_TRUE(ui->last_shape_finishable());
    const auto polygon = view->shapes().last<locked_object_t<shapes::PolygonData>>()->copy();
    // The ids stand in the order of the taps.
    EXPECT_EQ(polygon.get_player_ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(polygon.color, polygon_colour);
    const auto image = frame();

    // Pixels near a player carry its marker and label; elsewhere the triangle, exactly.
    std::vector<glm::vec2> at_players;
    // The places at ground level and not the tapped points, because the markers lie around the
    // feet.
    for (const auto& [id, at] : players)
        at_players.push_back(transform().to<Window>(Model(at.x, at.y, 0.0f)));
    std::size_t inside = 0;
    EXPECT_TRUE(vulkan_test::image_matches_but_edges(
        image,
        [&](uint32_t x, uint32_t y) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const auto sample = shape_reference::triangle(players[0].second, players[1].second,
                                                          players[2].second, polygon_colour, ground(px, py));
            bool near_player = false;
            // A box of 24 pixels to each side, 48 up and 24 down is excused from the exact
            // comparison, as marker and label may cover the triangle there.
            for (const glm::vec2& p : at_players)
                near_player = near_player || (std::abs(px - p.x) < 24 && py > p.y - 48 && py < p.y + 24);
            vulkan_test::expected_pixel_t want{{0, 0, 0, 255},
                                               near_player || sample.edge < 1.5f * footprint(px, py)};
            if (sample.color.a > 0) {
                // The polygon colour is opaque, so the pixel is 255, 128, 64 with blue first and
                // no blending.
                want.colour = {uint8_t(std::lround(255 * polygon_colour.b)),
                               uint8_t(std::lround(255 * polygon_colour.g)),
                               uint8_t(std::lround(255 * polygon_colour.r)), 255};
                // Counts the triangle's pixels that were really compared. The check for over a
                // thousand below shows that the excused areas have not swallowed the whole
                // triangle.
                inside += !want.near_edge;
            }
            return want;
        },
        3, 1.0, "seen_polygon"));
    EXPECT_GT(inside, 1000u);
    // Each player has a marker ring: lit pixels all round its place that the triangle does not
    // explain.
    for (const glm::vec2& p : at_players) {
        std::size_t ring = 0;
        for (int dy = -20; dy <= 20; ++dy)
            for (int dx = -20; dx <= 20; ++dx) {
                const int x = int(p.x) + dx, y = int(p.y) + dy;
                // The range is tested before lit() is called, which would otherwise read outside
                // the pixels when a player stands near the border.
                if (x < 0 || y < 0 || x >= int(width) || y >= int(height) || !lit(image, x, y))
                    continue;
                const auto sample =
                    shape_reference::triangle(players[0].second, players[1].second, players[2].second,
                                              polygon_colour, ground(float(x) + 0.5f, float(y) + 0.5f));
                // A lit pixel counts only where the reference triangle has no colour, so the fill
                // cannot be taken for a marker.
                ring += sample.color.a == 0;
            }
        EXPECT_GT(ring, 20u) << "marker at " << p.x << ", " << p.y;
    }
}

TEST_F(ControllerSeenAsAUser, PanReleasedAtSpeedCoastsAndStops) {
    // Without the constraint the view can only stop because the flick dies down, not because it
    // has reached a limit.
    view->drawing_options([](korvane::view_drawing_options_t& o) { o.constrain_view = false; });
    std::vector<user_interface> path;
    // Moves of 6 points at 60 frames a second, or 360 points a second, right up to the release.
    for (int i = 0; i <= 6; ++i)
        path.push_back(user_interface(160.0f + 6.0f * float(i), 90.0f));
    drag(drag_mode_t::pan, path);
    frame();
    // Entry 0 is taken after the first frame and forty more follow, so the last index is 40.
    std::vector<glm::vec2> pan_tilts{transform().view_state().pan_tilt};
    for (int i = 0; i < 40; ++i) {
        frame();
        pan_tilts.push_back(transform().view_state().pan_tilt);
    }
    EXPECT_NE(pan_tilts[1], pan_tilts[0]) << "still moving after the release";
    EXPECT_NE(pan_tilts[4], pan_tilts[3]);
    // The way covered in one frame, compared with that of a frame five later.
    const float first = glm::distance(pan_tilts[1], pan_tilts[0]);
    const float later = glm::distance(pan_tilts[6], pan_tilts[5]);
    EXPECT_LT(later, first) << "slowing down";
    // Forty frames of 1/60 s are two thirds of a second; equal values in the last two mean full
    // rest and not just slow motion.
    EXPECT_EQ(pan_tilts[40], pan_tilts[39]) << "and at rest within two thirds of a second";
    EXPECT_EQ(ui->motion().flick_strength, 0.0f);
}

TEST_F(ControllerSeenAsAUser, DoubleTapReachesTwiceTheDefaultZoomWithinTwoTenthsOfASecond) {
    const float dz = view->calibrated_view.default_ptz(DisplayMode::simulated_ptz).z;
    // SetUp zoomed in to three times its starting scale. Back at the default, the tap zooms in;
    // from far enough above it, a tap would return to the default instead.
    view->calibrated_view.transform()([dz](PlayerViewTransform& t) { t.view_state().scale = dz; });
    // Needed before ground() is asked, so that the map belongs to the new scale.
    frame();
    const Field under = ground(200, 100);
    ui->double_tap(user_interface(200, 100));
    // Twelve frames of 1/60 s are the 0.2 s an animated zoom may take.
    for (int i = 0; i < 12; ++i)
        frame();
    EXPECT_NEAR(transform().surface_scale(), 2 * dz, 1e-4f);
    // About the tapped point: the ground under it stays where it was seen.
    EXPECT_LT(glm::distance(glm::vec2(ground(200, 100)), glm::vec2(under)), 0.1f);
}

} // namespace player_view_ui_seen_tests
