/*
 * Draws shapes with the Vulkan backend into a small offscreen image and judges the result mostly
 * by the colour and place of pixels. A test takes a camera view from view(), makes a backend for
 * it, fills a shape store and calls draw(), which renders one frame and reads it back. count() and
 * centroid() then search that image, with pixel_of() telling where a model point should appear.
 * Where pixels would not show the difference, the tests look at texture identity, logged uploads,
 * claimed buffers or the number of Vulkan objects created. The first two tests check pure
 * functions and need no device.
 */
#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "support/flat_shape_reference.hpp"
#include "support/panorama_view.hpp"
#include "support/vulkan_creation_count.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace shape_drawing_tests {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::locked_object_t;
using korvane::player_view_shapes_t;
using korvane::tracked_item_render_info_t;
using korvane::view_backend_vulkan_t;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::Viewport;
using korvane::shapes::fill_style_t;
using my_vulkan::helpers::bgra_image_t;
using my_vulkan::helpers::offscreen_render_target_t;
using options_t = view_backend_vulkan_t::drawing_options_t;
using content_t = view_backend_vulkan_t::content_t;
using layer_t = view_backend_vulkan_t::layer_t;

// The search radii and pixel counts in the tests are chosen for this size; with another one they
// have to be worked out again.
constexpr uint32_t width = 320;
constexpr uint32_t height = 180;
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;

struct rgb_t {
    int r, g, b;
};

rgb_t at(const bgra_image_t& image, int x, int y) {
    // Rows are addressed by row_bytes, which may be larger than four bytes times the width. There
    // is no bounds check, so x and y must lie inside the image.
    const uint8_t* p = image.pixels.data() + std::size_t(y) * image.row_bytes + std::size_t(x) * 4;
    // The bytes are stored as blue, green, red, alpha; this turns them round to r, g, b and drops
    // the alpha.
    return {p[2], p[1], p[0]};
}

TEST(LayerClasses, TakeTheirSystems) {
    struct case_t {
        coordinate_system_t system;
        bool field, other, window;
    };
    // Each system belongs to exactly one class. Were one in two classes its shapes would be drawn
    // twice, and in none they would be lost.
    const case_t cases[] = {
        {coordinate_system_t::field, true, false, false},
        {coordinate_system_t::model, false, true, false},
        {coordinate_system_t::viewport, false, true, false},
        {coordinate_system_t::window, false, false, true},
        {coordinate_system_t::camera, false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view_backend_vulkan_t::in_layer(c.system, layer_t::field), c.field) << int(c.system);
        EXPECT_EQ(view_backend_vulkan_t::in_layer(c.system, layer_t::other), c.other) << int(c.system);
        EXPECT_EQ(view_backend_vulkan_t::in_layer(c.system, layer_t::window), c.window) << int(c.system);
    }
    // A sketch may carry a matrix instead of a named system, and it then counts with the model,
    // viewport and camera shapes.
    const korvane::shapes::sketch_data_t::transform_t matrix = glm::mat4(1.0f);
    EXPECT_FALSE(view_backend_vulkan_t::in_layer(matrix, layer_t::field));
    EXPECT_TRUE(view_backend_vulkan_t::in_layer(matrix, layer_t::other));
    EXPECT_FALSE(view_backend_vulkan_t::in_layer(matrix, layer_t::window));
}

TEST(Silhouette, WhiteWithTheCutOutsAlpha) {
    cv::Mat_<cv::Vec4b> cut_out(3, 5);
    // The alpha x * 50 + y differs for all 15 pixels and reaches at most 4 * 50 + 2 = 202, so it
    // fits a byte. Together with the unequal sides this shows swapped rows and columns, and the
    // other channels are never white already.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            cut_out(y, x) = cv::Vec4b(uchar(10 * x), uchar(20 * y), 7, uchar(x * 50 + y));
    const auto shape = view_backend_vulkan_t::silhouette(cut_out);
    ASSERT_EQ(shape.rows, 3);
    ASSERT_EQ(shape.cols, 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(shape(y, x), cv::Vec4b(255, 255, 255, cut_out(y, x)[3])) << x << ", " << y;
}

// Gives every test the same camera and a 320 × 180 target. The target is a member and the backends
// are locals of the tests, so it outlives each backend that draws into it.
class shape_drawing_test : public vulkan_test::device_test {
protected:
    vulkan_test::idle_guard_t idle{device()};
    offscreen_render_target_t target{device(), bgra, {width, height}, true, 2};

    // The same format as the target's, so that what the backend builds fits the image it draws
    // into.
    korvane::vulkan::render_context_t context() { return {{0, false, device()}, bgra}; }

    // Returns an equal transform at each call with the same mode. ground() relies on this: it
    // makes a view of its own and still agrees with the one a test draws with.
    static PlayerViewTransform view(DisplayMode mode = DisplayMode::simulated_ptz) {
        auto transform = panorama_test::panorama(2, {width, height});
        transform.set_display_mode(mode);
        // Closer in and down on the field, where a player's marker is some 20 pixels wide.
        transform.view_state().scale = 4;
        transform.view_state().pan_tilt.y = 0.3f;
        return transform;
    }

    std::unique_ptr<view_backend_vulkan_t> backend(const PlayerViewTransform& transform) {
        auto made = std::make_unique<view_backend_vulkan_t>(transform, context(), shared());
        made->add_target(target.render_target());
        return made;
    }

    static std::shared_ptr<view_backend_vulkan_t::shared_resource_t> shared() {
        // A weak pointer shares the resources between backends alive at the same time without
        // keeping them alive itself. Once the last user is gone, the next call builds them again.
        static std::weak_ptr<view_backend_vulkan_t::shared_resource_t> kept;
        auto resources = kept.lock();
        if (!resources)
            kept = resources = std::make_shared<view_backend_vulkan_t::shared_resource_t>(device());
        return resources;
    }

    bgra_image_t draw(view_backend_vulkan_t& b, const PlayerViewTransform& transform,
                      const player_view_shapes_t& shapes, const content_t& content = empty(),
                      const options_t& options = {}) {
        // The backend takes the content before the shapes; this helper has them the other way
        // round, so that a test can leave out the content.
        b.draw(options, transform, content, shapes);
        // Each call draws one frame and reads one back, so no frame is pending when it returns.
        // The image texture test depends on this and calls the backend directly when it wants a
        // pending frame.
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }

    static content_t empty() {
        content_t content;
        // The textures are present with default values instead of being absent, so a frame has
        // only the shapes and tracked items in it.
        content.textures.emplace();
        return content;
    }

    // Pixels whose colour passes the test.
    static std::size_t count(const bgra_image_t& image, const std::function<bool(rgb_t)>& test) {
        std::size_t n = 0;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                n += test(at(image, int(x), int(y)));
        return n;
    }

    // The centre of the pixels passing the test within a square around a point.
    static std::optional<glm::vec2> centroid(const bgra_image_t& image, glm::vec2 around, float reach,
                                             const std::function<bool(rgb_t)>& test) {
        glm::vec2 sum(0.0f);
        std::size_t n = 0;
        // The square is cut to the image, so at() is never asked for a pixel outside it. For a
        // point far off the image the loops do not run and the result is empty.
        for (int y = std::max(0, int(around.y - reach)); y < std::min(int(height), int(around.y + reach));
             ++y)
            for (int x = std::max(0, int(around.x - reach)); x < std::min(int(width), int(around.x + reach));
                 ++x)
                if (test(at(image, x, y))) {
                    // Half a pixel is added to get the pixel's centre: columns 10 and 11 average
                    // to 11.0, the border between them. That makes the result comparable with the
                    // continuous positions of pixel_of().
                    sum += glm::vec2(float(x) + 0.5f, float(y) + 0.5f);
                    ++n;
                }
        // An empty result is an answer in itself; several tests use it to show that nothing was
        // drawn at a place.
        if (n == 0)
            return std::nullopt;
        return sum / float(n);
    }

    // The ground under a viewport point.
    static Field ground(float x, float y) {
        const auto transform = view();
        // The viewport point is first given a depth and turned into a model point, and that is
        // then taken to the field. The PTZ view is used here even when the test draws in another
        // mode.
        return transform.to<Field>(transform.to<Model>(Viewport(x, y, PlayerViewTransform::ray_depth)));
    }

    static glm::vec2 pixel_of(const PlayerViewTransform& transform, glm::vec3 model) {
        const glm::vec2 v(transform.to<Viewport>(Model(model)));
        // The viewport runs from -1 to 1 with y upwards, the image from the top left with y
        // downwards. So (-0.5, 0.5) becomes (80, 45) in the 320 × 180 image.
        return {(v.x + 1) / 2 * float(width), (1 - v.y) / 2 * float(height)};
    }

    // An opaque solid rectangle in a system.
    static locked_object_t<korvane::shapes::RectangleData>
    rectangle(glm::vec2 from, glm::vec2 to, glm::vec4 colour, coordinate_system_t system) {
        // Both corners get z = 0, and with solid fill and alpha 1 the inside shows the pure colour
        // that red(), green() and blue() ask for.
        return locked_object_t<korvane::shapes::RectangleData>(glm::vec3(from, 0.0f), glm::vec3(to, 0.0f),
                                                               colour, fill_style_t::solid, system);
    }
};

// The limits of this and the next two tests leave room for rounding but reject the blended pixels
// along an edge and the black background.
bool red(rgb_t c) {
    return c.r > 200 && c.g < 60 && c.b < 60;
}
bool green(rgb_t c) {
    return c.g > 200 && c.r < 60 && c.b < 60;
}
bool blue(rgb_t c) {
    return c.b > 200 && c.r < 60 && c.g < 60;
}
// Accepts any colour that is not nearly black, for tests that ask only whether something was
// drawn.
bool lit(rgb_t c) {
    return c.r + c.g + c.b > 30;
}

// The viewport's rectangle against its CPU reference; the window's rectangle from the overlay pass
// in every mode; the field's only where the view simulates a PTZ camera.
TEST_F(shape_drawing_test, PlainCameraModesDrawOnlyRectanglesAndSketchesOfOtherSystems) {
    player_view_shapes_t shapes;
    shapes.push(rectangle({-0.5f, -0.5f}, {0.0f, 0.5f}, {1, 0, 0, 1}, coordinate_system_t::viewport), 0);
    shapes.push(rectangle({250, 20}, {300, 60}, {0, 0, 1, 1}, coordinate_system_t::window), 0);
    shapes.push(rectangle(ground(0.2f, -0.7f), ground(0.4f, -0.6f), {0, 1, 0, 1}, coordinate_system_t::field),
                0);
    shapes.push(locked_object_t<korvane::shapes::ArrowData>(ground(-0.3f, -0.4f), ground(0.3f, -0.4f),
                                                            glm::vec4(1, 1, 0, 1)),
                0);
    for (const auto mode :
         {DisplayMode::raw_video, DisplayMode::lens_corrected, DisplayMode::simulated_ptz}) {
        SCOPED_TRACE(int(mode));
        const auto transform = view(mode);
        auto b = backend(transform);
        const auto image = draw(*b, transform, shapes);
        const bool ptz = mode == DisplayMode::simulated_ptz;
        // Only the plain modes are compared pixel by pixel. With the simulated PTZ camera the
        // field's shapes appear as well, and the reference knows nothing of them.
        if (!ptz)
            EXPECT_TRUE(vulkan_test::image_matches_but_edges(
                image,
                [&](uint32_t x, uint32_t y) {
                    // Takes the pixel's centre to viewport coordinates, turning y over: pixel (0,
                    // 0) becomes about (-0.997, 0.994). The window coordinates on the next line
                    // keep y downwards.
                    const glm::vec2 ndc((float(x) + 0.5f) / width * 2 - 1,
                                        1 - (float(y) + 0.5f) / height * 2);
                    const glm::vec2 window(float(x) + 0.5f, float(y) + 0.5f);
                    const auto viewport =
                        shape_reference::rectangle({-0.5f, -0.5f}, {0.0f, 0.5f}, {1, 0, 0, 1}, 1, ndc);
                    const auto overlay =
                        shape_reference::rectangle({250, 20}, {300, 60}, {0, 0, 1, 1}, 1, window);
                    // Pixels this close to an outline are marked as edges. The viewport is 2 units
                    // high, so 2 / height is one pixel there, the same as the distance of 1 in
                    // window coordinates.
                    vulkan_test::expected_pixel_t want{{0, 0, 0, 255},
                                                       viewport.edge <= 2.0f / height || overlay.edge <= 1};
                    // The overlay is asked first because it is drawn over the rest. The wanted
                    // colours are in the image's byte order, so the blue rectangle is {255, 0, 0,
                    // 255} here.
                    if (overlay.color.a > 0)
                        want.colour = {255, 0, 0, 255};
                    else if (viewport.color.a > 0)
                        want.colour = {0, 0, 255, 255};
                    return want;
                },
                3, 0.03, "plain_modes_" + std::to_string(int(mode))));
        // The red rectangle covers 80 × 90 = 7200 pixels and the blue one 50 × 40 = 2000, so both
        // limits are well cleared when the shapes are there at all.
        EXPECT_GT(count(image, red), 1000u);
        EXPECT_GT(count(image, blue), 1000u);
        // Comparing with ptz checks both directions at once: the rectangle must show in the
        // simulated mode and must be missing in the other two.
        EXPECT_EQ(count(image, green) > 100, ptz) << "the field's rectangle";
        EXPECT_EQ(count(image, [](rgb_t c) { return c.r > 200 && c.g > 200 && c.b < 60; }) > 20, ptz)
            << "the field's arrow";
    }
}

TEST_F(shape_drawing_test, LowerLayersDrawFirst) {
    player_view_shapes_t shapes;
    // Layer 3 goes into the store before layer 1. Drawing in the order of pushing would put red on
    // top of the overlap, so only an order by layer gives the green centre.
    shapes.push(rectangle({-0.5f, -0.5f}, {0.2f, 0.5f}, {0, 1, 0, 1}, coordinate_system_t::viewport), 3);
    shapes.push(rectangle({-0.2f, -0.5f}, {0.5f, 0.5f}, {1, 0, 0, 1}, coordinate_system_t::viewport), 1);
    const auto transform = view(DisplayMode::raw_video);
    auto b = backend(transform);
    const auto image = draw(*b, transform, shapes);
    // The overlap, x from -0.2 to 0.2, shows layer 3 on top.
    EXPECT_TRUE(green(at(image, int(width / 2), int(height / 2))));
    // Column 224 is x = 0.4, which only the red rectangle covers; column 96 below is x = -0.4,
    // covered by the green one alone.
    EXPECT_TRUE(red(at(image, int(width * 0.7f), int(height / 2))));
    EXPECT_TRUE(green(at(image, int(width * 0.3f), int(height / 2))));
}

TEST_F(shape_drawing_test, TrackedItemsMarkersLabelsAndBirdView) {
    const auto transform = view();
    auto b = backend(transform);
    content_t content = empty();
    tracked_item_render_info_t runner;
    runner.position = ground(-0.4f, -0.5f);
    runner.primary_color = {1, 0, 0};
    runner.secondary_color = {1, 0, 0};
    runner.label = "Ana";
    runner.is_pass_option = true;
    tracked_item_render_info_t ball;
    ball.position = ground(0.4f, -0.5f);
    ball.primary_color = {0, 0, 1};
    ball.secondary_color = {0, 0, 1};
    // The two items differ in colour and in this flag, so a ring found by colour tells which of
    // them drew it.
    ball.is_ball = true;
    content.tracked_items = {{"7", runner}, {"ball", ball}};
    options_t options;
    options.show_all_player_labels = true;
    options.show_all_player_markers = true;
    // Whole rings, without the gap at the top, centre where their pixels do.
    options.scene_alpha = 0;
    // Far looser than red(): a ring is thin and partly transparent, so its pixels over the black
    // background may be quite dark.
    const auto reddish = [](rgb_t c) { return c.r > 40 && c.g < 20 && c.b < 20; };
    const auto bluish = [](rgb_t c) { return c.b > 40 && c.r < 20 && c.g < 20; };
    const auto white = [](rgb_t c) { return c.r > 150 && c.g > 150 && c.b > 150; };
    const glm::vec2 runner_at = pixel_of(transform, {runner.position, 0});
    const glm::vec2 ball_at = pixel_of(transform, {ball.position, 0});

    // An empty store still shows the tracked items, once.
    const auto image = draw(*b, transform, player_view_shapes_t{}, content, options);
    const auto ring = centroid(image, runner_at, 12, reddish);
    ASSERT_TRUE(ring);
    EXPECT_LT(glm::distance(*ring, runner_at), 2.0f);
    EXPECT_FALSE(centroid(image, ball_at, 12, bluish)) << "no ball marker outside the bird view";
    // Searches from a point 2.3 m above the player's feet and another 12 pixels up. The square
    // reaches 30 pixels each way, and a separate check makes sure that the text found is above the
    // player.
    const glm::vec2 label_at = pixel_of(transform, {runner.position, 2.3f});
    const auto text = centroid(image, label_at - glm::vec2(0, 12), 30, white);
    ASSERT_TRUE(text) << "the label's text above the player";
    EXPECT_LT(text->y, runner_at.y - 10);

    // Looking straight down: the ball's marker, no labels.
    options.birdview_phase = 1;
    // Transform and content are unchanged and only the option differs, so the positions computed
    // above still hold for this frame.
    const auto top_down = draw(*b, transform, player_view_shapes_t{}, content, options);
    const auto ball_ring = centroid(top_down, ball_at, 12, bluish);
    ASSERT_TRUE(ball_ring);
    EXPECT_LT(glm::distance(*ball_ring, ball_at), 2.0f);
    EXPECT_EQ(count(top_down, white), 0u);
    // Size 0.4 against the player's 1.
    EXPECT_LT(count(top_down, bluish) * 3, count(top_down, reddish));
}

TEST_F(shape_drawing_test, BoundMarkersFollowTheirItemAndUntrackedOnesAreNotDrawn) {
    const auto transform = view();
    auto b = backend(transform);
    content_t content = empty();
    tracked_item_render_info_t runner;
    runner.position = ground(-0.4f, -0.5f);
    runner.label = "Ana";
    content.tracked_items = {{"7", runner}};
    player_view_shapes_t shapes;
    const std::pair colours{glm::vec4(0, 1, 0, 1), glm::vec4(0, 1, 0, 1)};
    // No item has this id. The marker must disappear rather than fall back to the place it was
    // created with.
    shapes.push(locked_object_t<korvane::shapes::PlayerMarkerData>(ground(0.4f, -0.5f), colours, "ghost"), 0);
    // Its own place is far from the item, so a ring shows which of the two positions was used.
    shapes.push(locked_object_t<korvane::shapes::PlayerMarkerData>(ground(0.4f, -0.8f), colours, "7"), 0);
    const auto greenish = [](rgb_t c) { return c.g > 40 && c.r < 20 && c.b < 20; };
    options_t whole_rings;
    whole_rings.scene_alpha = 0;
    const auto image = draw(*b, transform, shapes, content, whole_rings);
    EXPECT_FALSE(centroid(image, pixel_of(transform, {ground(0.4f, -0.5f), 0}), 12, greenish))
        << "the untracked one";
    EXPECT_FALSE(centroid(image, pixel_of(transform, {ground(0.4f, -0.8f), 0}), 12, greenish))
        << "not at its own place";
    // The ring has the marker's green at the item's position: the place comes from the tracked
    // item, the colours from the shape.
    const auto ring = centroid(image, pixel_of(transform, {runner.position, 0}), 12, greenish);
    ASSERT_TRUE(ring);
    EXPECT_LT(glm::distance(*ring, pixel_of(transform, {runner.position, 0})), 2.0f);
}

TEST_F(shape_drawing_test, ConnectedLinesJoinNeighboursByHeight) {
    const auto transform = view();
    auto b = backend(transform);
    content_t content = empty();
    // Picked in an order that is not that of their heights.
    Field places[] = {ground(-0.5f, -0.1f), ground(0.0f, -0.7f), ground(0.5f, -0.4f)};
    std::sort(std::begin(places), std::end(places), [](Field a, Field b) { return a.y < b.y; });
    // After the sort and this swap, 0 is the lowest, 1 the highest and 2 the middle one. Joining
    // by id would give 0-1 and 1-2; joining by height gives 1-2 and 2-0, so the pairs 0-1 and 2-0
    // tell the two rules apart.
    std::swap(places[1], places[2]);
    for (int i = 0; i < 3; ++i) {
        tracked_item_render_info_t item;
        item.position = places[i];
        item.label = std::to_string(i);
        content.tracked_items[std::to_string(i)] = item;
    }
    player_view_shapes_t shapes;
    // These lines name two players that are not tracked. They are drawn before the real ones and
    // must not disturb the frame.
    locked_object_t<korvane::shapes::ConnectedLinesData> untracked(glm::vec4(1, 0, 0, 1));
    untracked([](auto& l) { l.players = {"x", "y"}; });
    shapes.push(std::move(untracked), 0);
    locked_object_t<korvane::shapes::ConnectedLinesData> lines(glm::vec4(1, 0, 0, 1));
    lines([](auto& l) { l.players = {"0", "1", "2"}; });
    shapes.push(std::move(lines), 0);
    const auto image = draw(*b, transform, shapes, content);
    const auto midpoint = [&](Field a, Field c) {
        return pixel_of(transform, {0.5f * (a.x + c.x), 0.5f * (a.y + c.y), 0});
    };
    // The search reaches two pixels round the midpoint, which allows for rounding but not for a
    // neighbouring line.
    const auto lit_near = [&](glm::vec2 p) { return centroid(image, p, 2, lit).has_value(); };
    // Largest y first: the second, the third, the first.
    EXPECT_TRUE(lit_near(midpoint(places[1], places[2]))) << "highest to middle";
    EXPECT_TRUE(lit_near(midpoint(places[2], places[0]))) << "middle to lowest";
    EXPECT_FALSE(lit_near(midpoint(places[1], places[0]))) << "not highest to lowest";
}

TEST_F(shape_drawing_test, ImageTexturesAreReusedUploadedOnChangeAndNeverIntoAPendingFrame) {
    const auto transform = view(DisplayMode::raw_video);
    auto b = backend(transform);
    // OpenCV pixels here are blue, green, red, alpha, so this picture is an opaque red.
    cv::Mat_<cv::Vec4b> picture(8, 8, cv::Vec4b(0, 0, 255, 255));
    // Over the window's pixels 100..200 × 50..130, first row at the top: the drawing turns the
    // transform's y over before the window's matrix.
    const glm::mat4 placed =
        glm::scale(glm::translate(glm::scale(glm::mat4(1.0f), glm::vec3(1, -1, 1)), glm::vec3(100, 50, 0)),
                   glm::vec3(100, 80, 1));
    player_view_shapes_t shapes;
    // The iterator is kept because the later steps change the record in place; pushing it again
    // would make a new record without a texture.
    const auto it = shapes.push(locked_object_t<korvane::shapes::image_data_t>(
                                    picture, placed, coordinate_system_t::window, 1.0f, 0u),
                                0);
    // Reads the texture out of the type-erased buffer kept with the image record. The cast throws
    // when the buffer holds something else, so this is called only after a frame has been drawn
    // with the picture.
    const auto texture = [&] {
        return it->value.read([](const korvane::shapes::image_data_t& image) {
            const auto state = image.get_buffer();
            return std::any_cast<const view_backend_vulkan_t::image_texture_t&>(*state.buffer).texture;
        });
    };
    // The middle of the placed picture; the point (90, 90) used below lies ten pixels to the left
    // of it.
    const glm::ivec2 inside(150, 90);
    auto image = draw(*b, transform, shapes);
    EXPECT_TRUE(red(at(image, inside.x, inside.y)));
    EXPECT_FALSE(red(at(image, 90, 90)));
    const auto first = texture();

    // The picture's pixels change behind the record's back: no upload, the old texels stay.
    picture = cv::Vec4b(0, 255, 0, 255);
    image = draw(*b, transform, shapes);
    EXPECT_TRUE(red(at(image, inside.x, inside.y)));
    EXPECT_EQ(texture(), first);

    // A new picture of the same size goes into the same texture once no frame samples it.
    it->value([](auto& record) { record.set_image(cv::Mat_<cv::Vec4b>(8, 8, cv::Vec4b(255, 0, 0, 255))); });
    image = draw(*b, transform, shapes);
    EXPECT_TRUE(blue(at(image, inside.x, inside.y)));
    EXPECT_EQ(texture(), first);

    // While a drawn frame is pending the picture gets a texture of its own.
    b->draw({}, transform, empty(), shapes);
    it->value([](auto& record) { record.set_image(cv::Mat_<cv::Vec4b>(8, 8, cv::Vec4b(0, 255, 0, 255))); });
    b->draw({}, transform, empty(), shapes);
    EXPECT_NE(texture(), first);
    // Two frames were drawn, so two have to be read. The first read takes the older frame, and
    // only the second gives the one with the green picture.
    ASSERT_TRUE(target.read_bgra(true));
    image = *target.read_bgra(true);
    EXPECT_TRUE(green(at(image, inside.x, inside.y)));

    // Another size, another texture; no pixels, no texture and nothing drawn.
    const auto second = texture();
    // Four rows by six columns: the texture's width must be the 6 columns, which a square picture
    // would not show.
    it->value([](auto& record) { record.set_image(cv::Mat_<cv::Vec4b>(4, 6, cv::Vec4b(0, 0, 255, 255))); });
    image = draw(*b, transform, shapes);
    EXPECT_NE(texture(), second);
    EXPECT_EQ(texture()->extent().width, 6u);
    it->value([](auto& record) { record.set_image(cv::Mat_<cv::Vec4b>()); });
    image = draw(*b, transform, shapes);
    EXPECT_FALSE(lit(at(image, inside.x, inside.y)));
}

TEST_F(shape_drawing_test, CutOutsUploadOnceAndDrawShadowAndPlayer) {
    const auto transform = view();
    auto b = backend(transform);
    cv::Mat_<cv::Vec4b> picture(40, 20, cv::Vec4b(0, 255, 0, 255));
    player_view_shapes_t shapes;
    // The ground point given here is where the player was cut out. The position set below is
    // another one, so shadow and player are apart and can be looked for separately.
    korvane::shapes::BlobData blob(picture, {0.5f, 1.0f}, {0, 0.1f}, {0.05f, 0.1f}, ground(-0.4f, -0.5f),
                                   Viewport(0, 0, 0), false);
    blob.position = ground(0.4f, -0.5f);
    blob.color = {1, 1, 1, 0.5f};
    shapes.push(locked_object_t<korvane::shapes::BlobData>(std::move(blob)), 0);
    // A cut-out without pixels shares the frame. It must neither upload anything nor stop the
    // other one from being drawn.
    shapes.push(locked_object_t<korvane::shapes::BlobData>(
                    korvane::shapes::BlobData(cv::Mat_<cv::Vec4b>(), {0.5f, 1.0f}, {0, 0.1f}, {0.05f, 0.1f},
                                              ground(0, -0.5f), Viewport(0, 0, 0), false)),
                0);
    testing::internal::CaptureStderr();
    // Drawn twice on purpose: the second frame has to use the texture of the first.
    auto image = draw(*b, transform, shapes);
    image = draw(*b, transform, shapes);
    const std::string logged = testing::internal::GetCapturedStderr();
    std::size_t uploads = 0;
    // The log text is the only sign of an upload that this test sees, so it depends on the
    // backend's wording. Each search starts one character after the last hit, which makes the loop
    // end.
    for (auto at = logged.find("uploading blob image"); at != std::string::npos;
         at = logged.find("uploading blob image", at + 1))
        ++uploads;
    EXPECT_EQ(uploads, 1u) << logged;
    // The shadow, half-faded white, stands where the player was cut out; the player where it is.
    const glm::vec2 shadow_at = pixel_of(transform, {ground(-0.4f, -0.5f), 0.5f});
    const glm::vec2 player_at = pixel_of(transform, {ground(0.4f, -0.5f), 0.5f});
    // White faded by the colour's alpha, blended by its own alpha: a quarter.
    const auto grey = [](rgb_t c) { return std::abs(c.r - 64) < 8 && c.r == c.g && c.r == c.b; };
    EXPECT_TRUE(centroid(image, shadow_at, 4, grey)) << "shadow";
    EXPECT_TRUE(centroid(image, player_at, 4, green)) << "player";
}

TEST_F(shape_drawing_test, DepthIsClearedOnlyForLayersWithBallisticArrows) {
    // The walk runs without ballistic arrows and with one; validation stays silent.
    const auto transform = view();
    auto b = backend(transform);
    player_view_shapes_t shapes;
    shapes.push(locked_object_t<korvane::shapes::BallisticArrowData>(glm::vec3(ground(-0.3f, -0.4f), 0),
                                                                     glm::vec3(ground(0.3f, -0.4f), 0),
                                                                     glm::vec4(1, 0.5f, 0, 1)),
                2);
    // Layer 1 holds only a flat rectangle and layer 2 the ballistic arrow, so a single frame goes
    // through a layer of either sort.
    shapes.push(rectangle({-0.9f, -0.9f}, {-0.8f, -0.8f}, {1, 0, 0, 1}, coordinate_system_t::viewport), 1);
    const auto image = draw(*b, transform, shapes);
    EXPECT_GT(count(image, [](rgb_t c) { return c.r > 100 && c.b < 60; }), 50u);
}

TEST_F(shape_drawing_test, SteadyFramesOfEveryKindCreateNothing) {
    const auto transform = view();
    auto b = backend(transform);
    content_t content = empty();
    for (int i = 0; i < 4; ++i) {
        tracked_item_render_info_t item;
        // Spreads the four items over x = -0.6, -0.2, 0.2 and 0.6 with y changing between -0.3 and
        // -0.4, so the lines and the polygon below have distinct corners that are not in one row.
        item.position = ground(-0.6f + 0.4f * float(i), -0.3f - 0.1f * float(i % 2));
        item.label = "P" + std::to_string(i);
        item.is_pass_option = true;
        content.tracked_items[std::to_string(i)] = item;
    }
    options_t options;
    options.show_all_player_labels = true;
    player_view_shapes_t shapes;
    shapes.push(locked_object_t<korvane::shapes::ArrowData>(ground(-0.3f, -0.4f), ground(0.3f, -0.4f),
                                                            glm::vec4(1, 1, 0, 1)),
                0);
    shapes.push(rectangle({-0.9f, -0.9f}, {-0.8f, -0.8f}, {1, 0, 0, 1}, coordinate_system_t::viewport), 0);
    shapes.push(rectangle({10, 10}, {30, 30}, {1, 0, 0, 1}, coordinate_system_t::window), 1);
    locked_object_t<korvane::shapes::ConnectedLinesData> lines(glm::vec4(1, 0, 0, 1));
    lines([](auto& l) { l.players = {"0", "1", "2", "3"}; });
    shapes.push(std::move(lines), 0);
    locked_object_t<korvane::shapes::PolygonData> polygon(glm::vec4(0, 1, 0, 0.5f));
    polygon([](auto& p) {
        p.toggle_player("0");
        p.toggle_player("2");
        p.toggle_player("3");
    });
    shapes.push(std::move(polygon), 0);
    shapes.push(locked_object_t<korvane::shapes::Label>(coordinate_system_t::field, ground(0, -0.6f), "label",
                                                        glm::vec2(0, 0.05f), glm::vec3(0, 0, 1)),
                0);
    shapes.push(locked_object_t<korvane::shapes::TextData>("text", Viewport(-0.5f, 0.8f, 0), glm::vec4(1),
                                                           0.1f, true),
                1);
    shapes.push(locked_object_t<korvane::shapes::sketch_data_t>(
                    glm::vec4(1),
                    korvane::shapes::Polyline({ground(-0.5f, -0.8f), ground(0.5f, -0.7f)}, false, 0.3f),
                    coordinate_system_t::field),
                0);
    shapes.push(locked_object_t<korvane::shapes::BallisticArrowData>(glm::vec3(ground(-0.3f, -0.5f), 0),
                                                                     glm::vec3(ground(0.3f, -0.5f), 0),
                                                                     glm::vec4(1, 0.5f, 0, 1)),
                2);
    shapes.push(locked_object_t<korvane::shapes::BlobData>(korvane::shapes::BlobData(
                    cv::Mat_<cv::Vec4b>(8, 4, cv::Vec4b(0, 255, 0, 255)), {0.5f, 1.0f}, {0, 0.1f},
                    {0.05f, 0.1f}, ground(0, -0.4f), Viewport(0, 0, 0), true)),
                0);
    shapes.push(locked_object_t<korvane::shapes::image_data_t>(
                    cv::Mat_<cv::Vec4b>(8, 8, cv::Vec4b(255, 0, 0, 255)), glm::mat4(1.0f),
                    coordinate_system_t::viewport, 1.0f, 0u),
                1);
    // The first frames may still create buffers, textures and the like. They are drawn before the
    // counter exists, so that only the steady state is measured.
    for (int i = 0; i < 3; ++i)
        draw(*b, transform, shapes, content, options);
    vulkan_test::creation_count_t created;
    // Several frames and not just one, because something created once every few frames would
    // otherwise slip through.
    for (int i = 0; i < 4; ++i)
        draw(*b, transform, shapes, content, options);
    EXPECT_EQ(created.get(), 0u);
}

TEST_F(shape_drawing_test, TrackedItemsAreDrawnOncePerPassWhateverTheLayers) {
    const auto transform = view();
    content_t content = empty();
    tracked_item_render_info_t runner;
    runner.position = ground(0, -0.5f);
    runner.is_pass_option = true;
    content.tracked_items = {{"7", runner}};
    struct case_t {
        const char* name;
        std::vector<std::int32_t> layers;
    };
    // Besides the empty store, the cases cover layers on both sides of 0, a gap where 0 would be,
    // and a single layer above it. The tracked items must not depend on any of these.
    const case_t cases[] = {
        {"no_layers", {}},
        {"bird_view_layers", {-2, -1, 0}},
        {"without_layer_0", {-1, 2, 3}},
        {"above_0_only", {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player_view_shapes_t shapes;
        for (const auto layer : c.layers)
            shapes.push(
                rectangle({-0.9f, -0.9f}, {-0.8f, -0.8f}, {1, 0, 0, 1}, coordinate_system_t::viewport),
                layer);
        // A new backend for each case, so that the count below comes from this one frame.
        auto b = backend(transform);
        draw(*b, transform, shapes, content);
        // One marker set claimed in the frame's phase.
        EXPECT_EQ(b->slot(0).shaders.player_marker->buffer_count(), 1u);
    }
}

TEST_F(shape_drawing_test, WhatHasNoPlaceOrDirectionIsNotSubmitted) {
    const auto transform = view();
    // Ten metres behind the eye, against the view's direction.
    const glm::vec3 eye(transform.get_camera_position());
    // The direction from the eye through the middle of the view. Going ten metres against it gives
    // a point that has no place on the screen.
    const glm::vec3 forward = glm::normalize(glm::vec3(transform.to<Model>(Viewport(0, 0, 0.2f))) - eye);
    const glm::vec3 behind = eye - 10.0f * forward;
    struct case_t {
        const char* name;
        bool coincident_players;
        bool label_behind;
        // The buffers that the frame is expected to claim for polylines, label boxes and texts.
        std::size_t lines, boxes, texts;
    };
    const case_t cases[] = {
        {"apart_in_front", false, false, 1, 3, 4},
        {"coincident_players", true, false, 0, 3, 3},
        {"label_behind_the_camera", false, true, 1, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content_t content = empty();
        for (int i = 0; i < 2; ++i) {
            tracked_item_render_info_t item;
            // Players at the same point give a line of length zero, which has no direction to draw
            // it along.
            item.position = c.coincident_players ? ground(0, -0.5f) : ground(-0.3f + 0.6f * float(i), -0.5f);
            item.label = "P";
            content.tracked_items[std::to_string(i)] = item;
        }
        player_view_shapes_t shapes;
        locked_object_t<korvane::shapes::ConnectedLinesData> lines(glm::vec4(1, 0, 0, 1));
        lines([](auto& l) { l.players = {"0", "1"}; });
        shapes.push(std::move(lines), 0);
        // The label is given in model coordinates, so its anchor can be put off the ground and
        // behind the eye.
        const glm::vec3 anchor = c.label_behind ? behind : glm::vec3(ground(0, -0.7f), 0.0f);
        shapes.push(locked_object_t<korvane::shapes::Label>(coordinate_system_t::model, anchor, "label",
                                                            glm::vec2(0, 0.05f), glm::vec3(0, 0, 1)),
                    0);
        auto b = backend(transform);
        draw(*b, transform, shapes, content);
        // One frame on a new backend uses slot 0, so its counters hold exactly what this frame
        // submitted. They are read instead of pixels because something submitted without a place
        // might not show in the image at all.
        const auto& shaders = b->slot(0).shaders;
        EXPECT_EQ(shaders.polyline->buffer_count(), c.lines);
        // Two player labels and the label shape, and the line's length.
        EXPECT_EQ(shaders.box->buffer_count(), c.boxes);
        EXPECT_EQ(shaders.text->buffer_count(), c.texts);
    }
}

TEST_F(shape_drawing_test, SketchesFollowTheClassOfTheirTransform) {
    using sketch_t = locked_object_t<korvane::shapes::sketch_data_t>;
    const auto line = [](glm::vec2 a, glm::vec2 b, float width) {
        return korvane::shapes::Polyline({a, b}, false, width);
    };
    player_view_shapes_t shapes;
    shapes.push(sketch_t(glm::vec4(1, 1, 0, 1), line({-0.8f, 0.6f}, {0.8f, 0.6f}, 0.05f),
                         coordinate_system_t::viewport, glm::vec2(0.001f, 0.001f)),
                0);
    // The end points are taken through the PTZ view, while the widths of the other two sketches
    // are in viewport units; this one is measured on the field.
    shapes.push(sketch_t(glm::vec4(0, 1, 1, 1), line(ground(-0.5f, -0.6f), ground(0.5f, -0.6f), 0.5f),
                         coordinate_system_t::field, glm::vec2(0.01f, 0.01f)),
                0);
    // An identity matrix puts this sketch at y = 0.2 in the same space as the yellow one at 0.6,
    // so the two do not overlap and are counted by colour.
    shapes.push(sketch_t(glm::vec4(1, 0, 1, 1), line({-0.8f, 0.2f}, {0.8f, 0.2f}, 0.05f), glm::mat4(1.0f),
                         glm::vec2(0.001f, 0.001f)),
                0);
    const auto yellow = [](rgb_t c) { return c.r > 200 && c.g > 200 && c.b < 60; };
    const auto cyan = [](rgb_t c) { return c.g > 200 && c.b > 200 && c.r < 60; };
    const auto magenta = [](rgb_t c) { return c.r > 200 && c.b > 200 && c.g < 60; };
    for (const auto mode :
         {DisplayMode::raw_video, DisplayMode::lens_corrected, DisplayMode::simulated_ptz}) {
        SCOPED_TRACE(int(mode));
        const auto transform = view(mode);
        auto b = backend(transform);
        const auto image = draw(*b, transform, shapes);
        // The line spans 1.6 of the viewport's 2 units, or 256 pixels, so more than 500 pixels
        // means that it is about two pixels thick at least.
        EXPECT_GT(count(image, yellow), 500u) << "in viewport space";
        EXPECT_GT(count(image, magenta), 500u) << "under its own matrix";
        // As with the rectangles, the comparison requires the field's sketch in the simulated PTZ
        // view and forbids it in the other two modes.
        EXPECT_EQ(count(image, cyan) > 100, mode == DisplayMode::simulated_ptz) << "on the field";
    }
}

} // namespace shape_drawing_tests
