/*
 * Tests how the Vulkan view backend turns a view transform, textures, shapes and options into
 * frames on its targets. The first tests check the choice of pass, of compositing and the layout
 * of the blur pass, with no device. The others add targets to a backend, draw and read the pixels
 * back, mostly from small offscreen targets with solid camera colours. From there they cover
 * target handling, failures inside a pass, what steady frames may create, and how long sampled
 * pictures are held. A target with two frames is usually drawn twice before a read, so that both
 * frames show the same picture.
 */
#include "renderer/view_backend_vulkan.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/standard_swap_chain.hpp"
#include "my_vulkan/results.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "renderer/vulkan/pixelbuffer_render_target.hpp"
#include "support/panorama_view.hpp"
#include "support/switching_target.hpp"
#include "support/texture_readback.hpp"
#include "support/two_camera_view.hpp"
#include "support/vulkan_creation_count.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"
#include "support/vulkan_window.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

namespace {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::player_view_shapes_t;
using korvane::view_backend_vulkan_t;
using my_vulkan::helpers::offscreen_render_target_t;
using my_vulkan::helpers::render_target_t;
using compositing_t = korvane::vulkan::video_texture_renderer_t::compositing_t;
using options_t = view_backend_vulkan_t::drawing_options_t;
using content_t = view_backend_vulkan_t::content_t;
using pass_t = view_backend_vulkan_t::pass_t;

constexpr uint32_t width = 64;
constexpr uint32_t height = 36;
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
// Covers x 8 to 55 and y 4 to 31 of the 64 by 36 image. That leaves a border 8 pixels wide at the
// sides and 4 high above and below, in which nothing may be lit.
constexpr VkRect2D content_rect{{8, 4}, {48, 28}};

// Checks the order of precedence: an overlay texture wins over the lens, the lens over motion
// blur, and blur needs the option as well as a previous state that differs from the current one.
TEST(ViewBackendChoice, PassTable) {
    PlayerViewTransform::view_state_t state;
    auto moved = state;
    moved.pan_tilt.y += 0.1f;
    auto nan = state;
    // NaN compares unequal to everything, itself included, so a state holding one counts as moved.
    nan.scale = std::numeric_limits<float>::quiet_NaN();
    auto lens = state;
    lens.display_mode = DisplayMode::simulated_ptz_lens;
    options_t blur;
    blur.motion_blur = true;
    // Left at its defaults, because the choice depends on an overlay being there and not on what
    // it shows.
    content_t::overlay_texture_t overlay;

    struct case_t {
        const char* name;
        bool motion_blur;
        std::optional<PlayerViewTransform::view_state_t> previous;
        bool with_overlay;
        PlayerViewTransform::view_state_t current;
        pass_t expected;
    };
    const case_t cases[] = {
        {"plain", false, moved, false, state, pass_t::plain},
        {"blur_without_previous", true, std::nullopt, false, state, pass_t::plain},
        {"blur_same_perspective", true, state, false, state, pass_t::plain},
        {"blur_moved", true, moved, false, state, pass_t::motion_blurred},
        {"blur_nan_is_a_move", true, nan, false, state, pass_t::motion_blurred},
        {"lens_over_blur", true, moved, false, lens, pass_t::lens_distorted},
        {"overlay_over_lens_and_blur", true, moved, true, lens, pass_t::overlay_texture},
    };
    for (const auto& c : cases) {
        options_t options;
        options.motion_blur = c.motion_blur;
        content_t content;
        content.previous_view_state = c.previous;
        if (c.with_overlay)
            content.overlay_texture = overlay;
        EXPECT_EQ(view_backend_vulkan_t::choose_pass(options, content, c.current), c.expected) << c.name;
    }
}

// Checks how three options become the way the camera textures are drawn: no_clip gives opaque
// compositing, a crossfade with a width above 0 gives alpha with that width as feather, and
// anything else is additive with no feather.
TEST(ViewBackendChoice, CompositingTable) {
    struct case_t {
        const char* name;
        bool crossfade;
        bool no_clip;
        float crossfade_width;
        compositing_t compositing;
        float feather;
        bool no_clip_passed;
    };
    const case_t cases[] = {
        {"no_clip", false, true, 0.2f, compositing_t::opaque, 0, true},
        {"no_clip_with_crossfade", true, true, 0.2f, compositing_t::opaque, 0, true},
        {"active_crossfade", true, false, 0.2f, compositing_t::alpha, 0.2f, true},
        {"crossfade_width_0", true, false, 0, compositing_t::additive, 0, false},
        {"no_crossfade", false, false, 0.2f, compositing_t::additive, 0, false},
    };
    for (const auto& c : cases) {
        options_t options;
        options.enable_crossfade = c.crossfade;
        options.no_clip = c.no_clip;
        options.feather = c.crossfade_width;
        const auto choice = view_backend_vulkan_t::choose_textures(options);
        EXPECT_EQ(choice.compositing, c.compositing) << c.name;
        EXPECT_EQ(choice.feather, c.feather) << c.name;
        // The crossfade flag is handed on as given, even where no_clip or a width of 0 keeps it
        // from having a feather.
        EXPECT_EQ(choice.do_crossfade, c.crossfade) << c.name;
        // An active crossfade passes no_clip as true although the option is off, as in the third
        // case.
        EXPECT_EQ(choice.no_clip, c.no_clip_passed) << c.name;
    }
}

TEST(ViewBackendChoice, OverlayCameraIsAThousandHigh) {
    // The width is the aspect ratio times 1000, cut off and not rounded: 1.7777 gives 1777, where
    // rounding would give 1778. The 64 by 36 extent does not enter the camera's size.
    const auto transform = view_backend_vulkan_t::overlay_transform(1.7777f, {64, 36});
    ASSERT_EQ(transform.cameras().size(), 1u);
    EXPECT_EQ(transform.cameras()[0].width, 1777u);
    EXPECT_EQ(transform.cameras()[0].height, 1000u);
}

class view_backend_test : public vulkan_test::device_test {
protected:
    vulkan_test::solid_textures_t solids{device()};
    // Destroyed before the textures above it, but after the locals of a test body. Tests that
    // leave frames in flight therefore wait for the device themselves.
    vulkan_test::idle_guard_t idle{device()};

    korvane::vulkan::render_context_t context() { return {{0, false, device()}, bgra}; }

    static PlayerViewTransform two_cameras() { return vulkan_test::two_cameras(width, height); }
    view_backend_vulkan_t::texture_info_t solid(vulkan_test::bgra_t colour) {
        return vulkan_test::solid_texture(solids, colour);
    }

    // Takes the target by value and replaces its rect callback, so the caller's target keeps its
    // own. The lambda holds a copy of the rectangle because it is called long after this function
    // has returned.
    static render_target_t in_rect(render_target_t target, VkRect2D rect = content_rect) {
        target.rect = [rect] { return rect; };
        return target;
    }

    static my_vulkan::helpers::bgra_image_t read(offscreen_render_target_t& target) {
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }

    // The right and bottom bounds are exclusive: with the default rectangle x = 55 is inside and x
    // = 56 is not.
    static bool inside(uint32_t x, uint32_t y, VkRect2D rect = content_rect) {
        return x >= uint32_t(rect.offset.x) && x < rect.offset.x + rect.extent.width &&
               y >= uint32_t(rect.offset.y) && y < rect.offset.y + rect.extent.height;
    }

    struct census_t {
        std::size_t red = 0, green = 0, white = 0, lit_outside = 0;
    };
    // Sorts pixels by which channels are above 128. A pixel with exactly two lit channels, such as
    // yellow, is in none of the three colour counts, but outside the content rectangle it still
    // counts as lit.
    static census_t census(const my_vulkan::helpers::bgra_image_t& image) {
        census_t result;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                // Bytes are in B, G, R, A order, so red is at index 2.
                const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
                const bool r = p[2] > 128, g = p[1] > 128, b = p[0] > 128;
                if (!inside(x, y) && (r || g || b))
                    ++result.lit_outside;
                result.red += r && !g && !b;
                result.green += g && !r && !b;
                result.white += r && g && b;
            }
        return result;
    }

    const player_view_shapes_t shapes{};
};

// Looks for both cameras in the picture and then checks the edges of the content rectangle from
// both sides: black just outside the corners, camera colour just inside.
TEST_F(view_backend_test, TwoCamerasInsideTheContentRectangleOnly) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 1);
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    backend.add_target(in_rect(target.render_target()));
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
    options_t options;
    // Blue, so a background fill that ran past the content rectangle would be counted as lit
    // outside.
    options.background_color = {0, 0, 1};
    backend.draw(options, two_cameras(), content, shapes);
    const auto image = read(target);
    const auto seen = census(image);
    EXPECT_EQ(seen.lit_outside, 0u);
    EXPECT_GT(seen.red, 0u);
    EXPECT_GT(seen.green, 0u);
    // The corners of the content rectangle and just outside them.
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
        return vulkan_test::bgra_t{p[0], p[1], p[2], p[3]};
    };
    // The first and last pixels inside, both inclusive: 8 and 4, then 55 and 31.
    const int left = content_rect.offset.x, top = content_rect.offset.y;
    const int right = left + int(content_rect.extent.width) - 1,
              bottom = top + int(content_rect.extent.height) - 1;
    // The four points lie diagonally off the corners: (7, 3), (56, 3), (7, 32) and (56, 32). The
    // exact comparison includes the opaque alpha of the cleared image.
    for (const auto& [x, y] : {std::pair{left - 1, top - 1},
                               {right + 1, top - 1},
                               {left - 1, bottom + 1},
                               {right + 1, bottom + 1}})
        EXPECT_EQ(pixel(x, y), (vulkan_test::bgra_t{0, 0, 0, 255})) << x << ", " << y;
    // One pixel in from the corner, and only the red channel is looked at.
    EXPECT_EQ(pixel(left + 1, top + 1)[2], 255) << "the first camera reaches the top-left corner";
    EXPECT_EQ(pixel(right - 1, bottom - 1)[1], 255) << "the second camera reaches the bottom-right corner";
    if (HasFailure())
        vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/two_cameras.png", image);
}

// Draws each frame into an RGBA target and into a pixel buffer capture from one backend and
// compares them with the channels reordered, both when the capture is drawn in place and when it
// is copied. A second part checks that a buffer already handed out is left alone by later frames.
TEST_F(view_backend_test, PixelBufferCapturesHoldBgraOfAnRgbaView) {
    // A window's format for the view: the capture target draws B8G8R8A8 all the same.
    constexpr VkExtent2D hd{1920, 1080};
    for (const bool force_copy : {false, true}) {
        SCOPED_TRACE(force_copy ? "copied" : "drawn in place");
        offscreen_render_target_t reference(device(), VK_FORMAT_R8G8B8A8_UNORM, hd, true, 1);
        korvane::vulkan::pixelbuffer_render_target_t capture(device(), VK_NULL_HANDLE, hd, 2, {force_copy});
        const auto transform = vulkan_test::two_cameras(hd.width, hd.height);
        view_backend_vulkan_t backend(transform, {{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM}, nullptr);
        backend.add_target(reference.render_target());
        backend.add_target(capture.render_target());
        content_t content;
        content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
        backend.draw({}, transform, content, shapes);
        // With two frames in the capture, the first draw alone yields nothing; a buffer comes once
        // the second frame is drawn.
        EXPECT_FALSE(capture.consume_pixelbuffer()) << "one frame of two";
        backend.draw({}, transform, content, shapes);
        const auto buffer = capture.consume_pixelbuffer();
        const auto rgba = read(reference);
        ASSERT_TRUE(buffer);
        // Format and size are asserted before the loop, which steps through the plane as four
        // bytes a pixel over this extent.
        ASSERT_EQ(buffer.get()->pixel_format(), platform::video::pixel_format_bgra);
        ASSERT_EQ(buffer.get()->width(), hd.width);
        ASSERT_EQ(buffer.get()->height(), hd.height);
        platform::video::pixel_buffer_lock_base_address(buffer.get());
        const auto* plane = buffer.get()->plane(0);
        std::size_t differing = 0, red = 0;
        for (uint32_t y = 0; y < hd.height; ++y)
            for (uint32_t x = 0; x < hd.width; ++x) {
                const uint8_t* b = plane->base + y * plane->bytes_per_row + x * 4;
                const uint8_t* r = rgba.pixels.data() + y * rgba.row_bytes + x * 4;
                // Maps a byte of the capture to the same channel of the reference: byte 0 is blue
                // in BGRA and is held against byte 2 of RGBA, while green and alpha keep their
                // places.
                const int order[] = {2, 1, 0, 3};
                for (int c = 0; c < 4; ++c)
                    differing += std::abs(int(b[c]) - int(r[order[c]])) > 1;
                red += b[2] > 200 && b[0] < 50;
            }
        platform::video::pixel_buffer_unlock_base_address(buffer.get());
        EXPECT_EQ(differing, 0u);
        // Two empty pictures would agree as well, so a good part has to be red: more than 518,400
        // of the 2,073,600 pixels.
        EXPECT_GT(red, std::size_t{hd.width} * hd.height / 4) << "red in the third byte";

        // The slot now draws into a fresh buffer, never into the one handed out.
        const auto top_left = [](const korvane::pixel_buffer_guard_t& picture) {
            // Reads the pixel at (10, 10), ten rows down and 40 bytes in, which lies in the first
            // camera's part.
            const auto* p = picture.get()->mutable_plane(0)->base +
                            10 * picture.get()->mutable_plane(0)->bytes_per_row + 40;
            return vulkan_test::bgra_t{p[0], p[1], p[2], p[3]};
        };
        // Swapping the cameras turns that point from red to green, so a frame drawn after this can
        // be told from the buffer handed out before.
        std::swap((*content.textures)[0], (*content.textures)[1]);
        backend.draw({}, transform, content, shapes);
        backend.draw({}, transform, content, shapes);
        const auto next = capture.consume_pixelbuffer();
        ASSERT_TRUE(next);
        // The first buffer is still held and must have kept its red through two more draws.
        EXPECT_EQ(top_left(buffer), (vulkan_test::bgra_t{0, 0, 255, 255}));
        EXPECT_EQ(top_left(next), (vulkan_test::bgra_t{0, 255, 0, 255}));
    }
}

// Draws the same three cameras plainly and through the lens and compares how much of the middle
// row each camera takes. The lens has to show more of both side cameras and less of the middle
// one, without moving the centre.
TEST_F(view_backend_test, LensFramesBulgeTheCentreAndAlternateWithPlainOnes) {
    // Three cameras, blue in the middle; a small lens buffer keeps the software driver quick.
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 2);
    auto transform = panorama_test::panorama(3, {width, height});
    view_backend_vulkan_t backend(transform, context(), nullptr);
    backend.set_lens_buffer_extent({256, 128});
    backend.add_target(target.render_target());
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({255, 0, 0, 255}), solid({0, 255, 0, 255})};
    auto lens = transform;
    lens.set_display_mode(DisplayMode::simulated_ptz_lens);
    // How many pixels of the centre row show the camera whose colour is in the channel.
    const auto run = [](const my_vulkan::helpers::bgra_image_t& image, int channel) {
        std::size_t count = 0;
        const uint8_t* row = image.pixels.data() + (height / 2) * image.row_bytes;
        for (uint32_t x = 0; x < width; ++x) {
            bool match = true;
            for (int c = 0; c < 3; ++c)
                match = match && (c == channel ? row[x * 4 + c] > 128 : row[x * 4 + c] < 128);
            count += match;
        }
        return count;
    };
    // Both frames of the target get the plain picture before the read, and both the lens picture
    // afterwards.
    backend.draw({}, transform, content, shapes);
    backend.draw({}, transform, content, shapes);
    const auto plain = read(target);
    backend.draw({}, lens, content, shapes);
    backend.draw({}, lens, content, shapes);
    const auto bulged = read(target);
    const auto at = [](const my_vulkan::helpers::bgra_image_t& image, uint32_t x, uint32_t y) {
        const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
        return vulkan_test::bgra_t{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(plain, width / 2, height / 2), (vulkan_test::bgra_t{255, 0, 0, 255}));
    EXPECT_EQ(at(bulged, width / 2, height / 2), (vulkan_test::bgra_t{255, 0, 0, 255}));
    // The centre keeps its size while the edges are compressed: the side cameras show more.
    for (const int side : {1, 2}) {
        // If the plain frame showed nothing of a side camera, the comparison after it would prove
        // little.
        EXPECT_GT(run(plain, side), 0u) << side;
        EXPECT_GT(run(bulged, side), run(plain, side)) << side;
    }
    EXPECT_LT(run(bulged, 0), run(plain, 0));
    if (HasFailure()) {
        vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/lens_plain.png", plain);
        vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/lens_bulged.png", bulged);
    }
    // Plain and lens frames on one slot keep both phase sets of an image in flight.
    for (int i = 0; i < 50; ++i)
        backend.draw({}, i % 2 ? lens : transform, content, shapes);

    // The frames just drawn may still be running, and the backend and target are destroyed at the
    // end of this body, before the fixture's idle guard.
    device().wait_idle();
}

// Checks the description of the blur pass for ten sub-frames. Sub-frame k draws the scene in
// subpass 2k into an intermediate image, and subpass 2k + 1 reads that image as an input
// attachment and adds it to the target. The dependencies have to order these steps, since all
// sub-frames share one intermediate image and one depth buffer.
TEST(ViewBackendChoice, MotionBlurPassHasTwoSubpassesPerSubFrame) {
    constexpr VkFormat depth = VK_FORMAT_D32_SFLOAT;
    const auto pass =
        view_backend_vulkan_t::motion_blur_pass(10, bgra, depth, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // Attachment 0 is the target's image, 1 the depth buffer and 2 the intermediate scene image.
    ASSERT_EQ(pass.attachments.size(), 3u);
    EXPECT_EQ(pass.attachments[0].format, bgra);
    EXPECT_EQ(pass.attachments[0].finalLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(pass.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
    EXPECT_EQ(pass.attachments[1].format, depth);
    // Depth is needed only while the pass runs, so its contents need not be written back.
    EXPECT_EQ(pass.attachments[1].storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    EXPECT_EQ(pass.attachments[2].format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(pass.attachments[2].finalLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    for (const auto& attachment : pass.attachments) {
        // Nothing is loaded from an earlier frame, which is what allows the initial layout to be
        // undefined: a transition from it may discard the contents.
        EXPECT_EQ(attachment.loadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
        EXPECT_EQ(attachment.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    }
    ASSERT_EQ(pass.subpasses.size(), 20u);
    for (std::size_t k = 0; k < 10; ++k) {
        // For k = 3 the scene is subpass 6 and the composition subpass 7.
        const auto& scene = pass.subpasses[2 * k];
        const auto& compose = pass.subpasses[2 * k + 1];
        ASSERT_EQ(scene.colours.size(), 1u);
        EXPECT_EQ(scene.colours[0].attachment, 2u);
        ASSERT_TRUE(scene.depth);
        EXPECT_EQ(scene.depth->attachment, 1u);
        EXPECT_TRUE(scene.inputs.empty());
        // A scene subpass does not use attachment 0, so it has to list it as preserved, or Vulkan
        // may drop what the earlier sub-frames left there. Before the first composition there is
        // nothing to keep.
        EXPECT_EQ(scene.preserved, k ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}) << k;
        ASSERT_EQ(compose.inputs.size(), 1u);
        EXPECT_EQ(compose.inputs[0].attachment, 2u);
        // The image is written as a colour attachment and read here as a shader input, so the
        // layout differs between the two subpasses of a sub-frame.
        EXPECT_EQ(compose.inputs[0].layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        ASSERT_EQ(compose.colours.size(), 1u);
        EXPECT_EQ(compose.colours[0].attachment, 0u);
        // Composition has no depth attachment, so it neither tests nor changes the depth buffer.
        EXPECT_FALSE(compose.depth);
    }
    // External to 0 first; then per sub-frame: compose before to scene, compose before to
    // compose, scene to compose.
    std::vector<std::pair<uint32_t, uint32_t>> expected{{VK_SUBPASS_EXTERNAL, 0}, {0, 1}};
    for (uint32_t k = 1; k < 10; ++k)
        expected.insert(expected.end(), {{2 * k - 1, 2 * k}, {2 * k - 1, 2 * k + 1}, {2 * k, 2 * k + 1}});
    ASSERT_EQ(pass.dependencies.size(), 29u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pass.dependencies[i].srcSubpass, expected[i].first) << i;
        EXPECT_EQ(pass.dependencies[i].dstSubpass, expected[i].second) << i;
        // With no flags set the dependencies are not by region: all of the source subpass comes
        // first, not just the same part of the image.
        EXPECT_EQ(pass.dependencies[i].dependencyFlags, 0u);
    }
    // Entry 1 goes from the first scene to its composition, which reads the scene as an input
    // attachment.
    EXPECT_EQ(pass.dependencies[1].dstAccessMask, VkAccessFlags{VK_ACCESS_INPUT_ATTACHMENT_READ_BIT});
    // Entry 2 goes from the first composition to the second scene. The fragment shader has to be
    // done reading the intermediate image before the next scene overwrites it.
    EXPECT_EQ(pass.dependencies[2].srcAccessMask, VkAccessFlags{VK_ACCESS_INPUT_ATTACHMENT_READ_BIT});
    EXPECT_EQ(pass.dependencies[2].srcStageMask, VkPipelineStageFlags{VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT});
    // Entry 0 comes from outside the pass. Without the early depth tests in its destination, a
    // frame could begin using the shared depth buffer while the one before still does.
    EXPECT_TRUE(pass.dependencies[0].dstStageMask & VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT)
        << "the depth buffer is shared with the frame before";
}

// Holds a blurred frame inside a content rectangle against the average of ten plain frames, then
// makes the blur pass fail on purpose, and at last mixes plain, blurred and lens frames on the
// same slot.
TEST_F(view_backend_test, MotionBlurIsTheMeanOfTenSubFramesTrailingThePan) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 2);
    auto transform = panorama_test::panorama(3, {width, height});
    view_backend_vulkan_t backend(transform, context(), nullptr);
    // Kept because the failing call further down needs the id to reach the slot.
    const auto reference = backend.add_target(in_rect(target.render_target()));
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({255, 0, 0, 255}), solid({0, 255, 0, 255})};
    auto last = transform.view_state();
    // The previous frame differs in both pan and scale, so the two kinds of interpolation are
    // tested together.
    last.pan_tilt.x += 0.25f;
    last.scale *= 1.5f;
    // The model: each sub-frame drawn plainly at its perspective, averaged.
    const auto base = transform.view_state();
    std::vector<double> mean(std::size_t{width} * height * 4, 0.0);
    for (int k = 0; k < 10; ++k) {
        // Goes from 0 to 0.5 in nine steps, so the oldest sub-frame lies halfway between the
        // current and the previous view.
        const float t = float(k) * 0.5f / 9.0f;
        auto sub_frame = transform;
        // The scale is interpolated by its logarithm. With a previous scale 1.5 times the current
        // one, the last sub-frame is at 1.5^0.5, about 1.22 times, and not at 1.25.
        sub_frame.view_state().scale = std::exp(t * std::log(last.scale) + (1 - t) * std::log(base.scale));
        // The pan is interpolated linearly, from 0 to half of 0.25 = 0.125 away from the current
        // view.
        sub_frame.view_state().pan_tilt = (1 - t) * base.pan_tilt + t * last.pan_tilt;
        backend.draw({}, sub_frame, content, shapes);
        backend.draw({}, sub_frame, content, shapes);
        const auto image = read(target);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    mean[(y * width + x) * 4 + c] += image.pixels[y * image.row_bytes + x * 4 + c] / 10.0;
    }
    options_t blur;
    blur.motion_blur = true;
    content.previous_view_state = last;
    // The option and the previous state are both in place now, so these two draws take the blurred
    // pass and fill both frames of the target.
    backend.draw(blur, transform, content, shapes);
    backend.draw(blur, transform, content, shapes);
    const auto blurred = read(target);
    std::size_t ramp = 0, differing = 0;
    int worst = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = blurred.pixels.data() + y * blurred.row_bytes + x * 4;
            bool between = false;
            for (int c = 0; c < 3; ++c) {
                const int error = std::abs(int(p[c]) - int(std::lround(mean[(y * width + x) * 4 + c])));
                worst = std::max(worst, error);
                differing += error > 4;
                between = between || (p[c] > 20 && p[c] < 235);
            }
            // Only pixels inside the content rectangle count as ramp; the next check but one deals
            // with light outside it.
            ramp += between && inside(x, y);
        }
    EXPECT_EQ(differing, 0u) << "worst " << worst;
    EXPECT_GT(ramp, 0u) << "the moving edges leave a ramp";
    EXPECT_EQ(census(blurred).lit_outside, 0u);
    if (HasFailure())
        vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/motion_blur.png", blurred);

    // Called without a previous state the pass fails in its first sub-frame and closes the frame.
    try {
        // Calls the pass directly, because draw would choose a plain frame for a content without a
        // previous state. The slot and rectangle that draw would supply are given by hand.
        backend.draw_motion_blurred(blur, content_t{}, shapes, backend.slot(reference.id()), content_rect);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "last view state");
    }
    EXPECT_TRUE(target.read_bgra(true)) << "the failed frame was closed";

    // No previous state: a plain frame; then plain, blurred and lens frames alternate on one slot.
    auto lens = transform;
    // Set up for the loop below, where i % 3 gives a plain frame with empty content at 0, a
    // blurred one at 1 and a lens one at 2, ten of each. No pixels are compared there.
    lens.set_display_mode(DisplayMode::simulated_ptz_lens);
    backend.set_lens_buffer_extent({256, 128});
    for (int i = 0; i < 30; ++i)
        backend.draw(blur, i % 3 == 2 ? lens : transform, i % 3 == 0 ? content_t{} : content, shapes);
    // Thirty frames were drawn without reading any, so the device has to finish before the local
    // backend and target go.
    device().wait_idle();
}

// Covers the two overlay textures and a frame without cameras. The first overlay takes the place
// of the scene, and the second lies under it.
TEST_F(view_backend_test, OverlayTextures) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 1);
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    backend.add_target(in_rect(target.render_target()));
    const auto red = solid({0, 0, 255, 255});
    const auto green = solid({0, 255, 0, 255});
    const auto white = solid({255, 255, 255, 255});

    // The first overlay replaces the scene, also in display mode 3 with motion blur due.
    auto lens = two_cameras();
    lens.set_display_mode(DisplayMode::simulated_ptz_lens);
    content_t replaced;
    replaced.textures = {red, red};
    // The aspect ratio is that of the content rectangle, 48 / 28 or about 1.71, so the overlay can
    // fill it.
    replaced.overlay_texture =
        content_t::overlay_texture_t{float(content_rect.extent.width) / content_rect.extent.height, white};
    replaced.previous_view_state = lens.view_state();
    // Makes the previous view differ from the current one, so that blur would be due if the
    // overlay did not come first.
    replaced.previous_view_state->scale = 2;
    options_t blur;
    blur.motion_blur = true;
    backend.draw(blur, lens, replaced, shapes);
    auto seen = census(read(target));
    // More than half of the 48 by 28 rectangle, 672 of 1344 pixels, has to be white.
    EXPECT_GT(seen.white, content_rect.extent.width * content_rect.extent.height / 2);
    EXPECT_EQ(seen.red, 0u);
    EXPECT_EQ(seen.lit_outside, 0u);

    // The second overlay is drawn before the scene: with additive compositing both add up.
    content_t under;
    under.textures = {red, red};
    under.secondary_overlay_texture = content_t::overlay_texture_t{1.0f, green};
    options_t plain;
    // Crossfade off selects additive compositing. With alpha or opaque compositing the red cameras
    // would cover the green instead of adding to it.
    plain.enable_crossfade = false;
    backend.draw(plain, two_cameras(), under, shapes);
    const auto image = read(target);
    std::size_t yellow = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
            // Red plus green without blue shows where the cameras were added to the overlay;
            // census has no count for this mix.
            yellow += p[2] > 128 && p[1] > 128 && p[0] < 128;
        }
    EXPECT_GT(yellow, 0u);
    EXPECT_EQ(census(image).lit_outside, 0u);

    // Without camera textures: background and shapes still draw, and the black clear shows.
    content_t empty;
    // An empty list of textures, as distinct from a content in which no list is set.
    empty.textures.emplace();
    options_t blue;
    blue.background_color = {0, 0, 1};
    const auto fill_sets = backend.slot(0).shaders.background_fill->buffer_count();
    backend.draw(blue, two_cameras(), empty, shapes);
    EXPECT_TRUE(vulkan_test::image_is(read(target), {0, 0, 0, 255}, 0, "no_textures"));
    EXPECT_GE(backend.slot(0).shaders.background_fill->buffer_count(), fill_sets);
    EXPECT_EQ(backend.slot(0).shaders.compositing_1->phase(), (my_vulkan::basic_renderer_phase_t{0, 0}));
}

// Three targets report when their pass opens, so the test sees which are drawn, in which order and
// with which ui_scale. It then lets a draw fail in the first target and checks that the second is
// skipped for that frame and that both recover.
TEST_F(view_backend_test, OnePassPerEnabledTargetInIdOrderAndFailuresCloseTheFrame) {
    offscreen_render_target_t first(device(), bgra, {width, height}, true, 1);
    offscreen_render_target_t second(device(), bgra, {width, height}, true, 1);
    offscreen_render_target_t third(device(), bgra, {width, height}, true, 1);
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    struct pass_seen_t {
        int target;
        glm::vec2 ui_scale;
    };
    std::vector<pass_seen_t> passes;
    const auto watched = [&](offscreen_render_target_t& target, int number, glm::vec2 scale) {
        auto watched = in_rect(target.render_target());
        // Wraps the target's own begin, which still has to run to open the frame. The scale is
        // read from the backend at this moment, because each target sets its own.
        watched.begin = [&target, &backend, &passes, number](VkRect2D rect) {
            passes.push_back({number, backend.transform().view_state().ui_scale});
            return target.begin(rect);
        };
        watched.scale = scale;
        return watched;
    };
    const auto a = backend.add_target(watched(first, 1, {1, 1}));
    const auto b = backend.add_target(watched(second, 2, {2, 3}));
    (void)b;
    const auto c = backend.add_target(watched(third, 3, {1, 1}));
    // Ids rise in the order of adding, and targets are drawn in that order.
    EXPECT_LT(a.id(), b.id());
    // Switched off through the reference, so it stays in the backend but gets no pass.
    c->enabled = false;

    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
    auto passed = two_cameras();
    passed.view_state().scale = 1.5f;
    backend.draw({}, passed, content, shapes);
    // Asserted, since the lines after it index both entries.
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].target, 1);
    EXPECT_EQ(passes[0].ui_scale, glm::vec2(1, 1));
    EXPECT_EQ(passes[1].target, 2);
    EXPECT_EQ(passes[1].ui_scale, glm::vec2(2, 3));
    // The scales of single targets, such as (2, 3), are not left behind in the backend's view
    // state.
    EXPECT_EQ(backend.transform().view_state(), passed.view_state());
    EXPECT_GT(census(read(first)).red, 0u);
    EXPECT_GT(census(read(second)).red, 0u);

    // A layout naming a camera the view lacks fails inside the first pass, after its target opened.
    auto broken = two_cameras();
    // There are cameras 0 and 1, so looking up 7 throws.
    broken.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 7}});
    passes.clear();
    EXPECT_THROW(backend.draw({}, broken, content, shapes), std::out_of_range);
    EXPECT_EQ(passes.size(), 1u) << "later slots are not drawn in that frame";
    // The view state is taken over even by a draw that throws.
    EXPECT_EQ(backend.transform().view_state(), broken.view_state());
    EXPECT_TRUE(first.read_bgra(true)) << "the failed frame was closed";

    // Both targets draw normally afterwards.
    passes.clear();
    // The second target was skipped in the failed frame and has to carry on from its last good
    // one.
    backend.draw({}, passed, content, shapes);
    EXPECT_EQ(passes.size(), 2u);
    EXPECT_GT(census(read(first)).red, 0u);
    EXPECT_GT(census(read(second)).red, 0u);

    backend.disable_targets();
    passes.clear();
    backend.draw({}, passed, content, shapes);
    EXPECT_TRUE(passes.empty());
    backend.enable_targets();
    backend.draw({}, passed, content, shapes);
    // Three passes and not two: enable_targets also turns on the third target, which had been
    // disabled on its own before.
    EXPECT_EQ(passes.size(), 3u);
}

// Removes a target, adds it again and rebuilds all slots, and checks that references keep working
// by id, that settings made through them survive, and that a removed id fails and is not given out
// again.
TEST_F(view_backend_test, IdsSurviveReinitAndAreNeverReused) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 1);
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    const auto a = backend.add_target(target.render_target());
    // Adding the same target a second time makes a second slot with its own id and settings.
    const auto b = backend.add_target(target.render_target());
    // A change made through the reference has to be in the target that remove_target gives back.
    b->scale = {2, 2};
    const auto returned = backend.remove_target(b);
    EXPECT_EQ(returned.scale, glm::vec2(2, 2));
    // Reading through the stale reference and removing it once more have to fail with the same
    // error.
    for (const auto& failing : {std::function<void()>([&] { (void)b->scale; }),
                                std::function<void()>([&] { backend.remove_target(b); })}) {
        try {
            failing();
            ADD_FAILURE() << "no throw";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "flat_map::at key not found");
        }
    }
    const auto again = backend.add_target(returned);
    // Ids 0 and 1 have been given out, so the next is 2, even though 1 is free again.
    EXPECT_EQ(again.id(), 2u);
    EXPECT_EQ(again->scale, glm::vec2(2, 2));
    again->enabled = false;

    a->scale = {3, 3};
    // Gives the first slot a frame, so that reinit has something to wait for and pass resources to
    // drop.
    backend.draw({}, two_cameras(), {}, shapes);
    backend.reinit();
    // The first target and the one added again; the removed slot does not come back.
    EXPECT_EQ(backend.slot_count(), 2u);
    EXPECT_EQ(a->scale, glm::vec2(3, 3));
    EXPECT_FALSE(again->enabled);
    EXPECT_FALSE(backend.slot(a.id()).depth_buffer) << "pass resources are rebuilt on first use";
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
    (void)target.read_bgra(true);
    // The frame from before reinit was read just above, so the next read gives this one, drawn
    // with the rebuilt slot.
    backend.draw({}, two_cameras(), content, shapes);
    EXPECT_GT(census(read(target)).red, 0u);
}

// Another view's frame, submitted after this view's, stays on the GPU (its commands wait for an
// event the host sets later): removing one of this view's targets waits for that target's frames
// only. Rebuilding the slots waits for each target's own frames (its new slots then record on the
// same queue, behind the other view's frame).
TEST_F(view_backend_test, RemovalAndReinitWaitOnlyForTheirTargetsFrames) {
    VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(device().get(), &event_info, nullptr, &event), VK_SUCCESS);
    offscreen_render_target_t stuck(device(), bgra, {width, height}, true, 1);
    // The target of the other view, whose frame is held up on the GPU until the host sets the
    // event.
    auto waiting = stuck.render_target();
    waiting = waiting.with_begin([begin = waiting.begin, event](VkRect2D rect) {
        auto scope = begin(rect);
        // The source stage is the host because the event is set by vkSetEvent and not by a
        // command. Recorded right after the frame opens, the wait holds back all commands after
        // it.
        vkCmdWaitEvents(scope.scope.get(), 1, &event, VK_PIPELINE_STAGE_HOST_BIT,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
        return scope;
    });
    view_backend_vulkan_t other(two_cameras(), context(), nullptr);
    other.add_target(waiting);

    offscreen_render_target_t first(device(), bgra, {width, height}, true, 1);
    offscreen_render_target_t second(device(), bgra, {width, height}, true, 1);
    std::vector<int> waited;
    const auto counted = [&](offscreen_render_target_t& target, int number) {
        auto watched = target.render_target();
        // Records which target is waited on and then does the real wait, which the backend relies
        // on before it gives resources up.
        watched.wait_frames = [&target, &waited, number] {
            waited.push_back(number);
            target.wait_frames();
        };
        return watched;
    };
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    const auto a = backend.add_target(counted(first, 1));
    backend.add_target(counted(second, 2));
    backend.draw({}, two_cameras(), {}, shapes);
    // Submitted last, so from here on a wait for the whole device or queue would not return before
    // the event is set.
    other.draw({}, two_cameras(), {}, shapes);

    std::atomic<bool> removed{false};
    // Runs on a thread of its own: if the removal waited for the held frame, a call from here
    // would block and the event could no longer be set.
    std::thread remover([&] {
        backend.remove_target(a);
        removed = true;
    });
    // Polls for at most five seconds, so a removal that hangs ends in a failed check and not in a
    // stuck test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!removed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken before the event is set, since afterwards even a removal that had waited for the other
    // view's frame would finish.
    const bool prompt = removed;
    // Set in either case, as the join below could otherwise wait for good.
    ASSERT_EQ(vkSetEvent(device().get(), event), VK_SUCCESS);
    remover.join();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(backend.slot_count(), 1u);

    backend.reinit();
    // The 1 comes from the removal and the 2 from reinit. A removed target is not waited on again.
    // The list is read after the join, so the threads do not share it at the same time.
    EXPECT_EQ(waited, (std::vector<int>{1, 2}));
    // The held frame refers to the event until it has finished, so the event may be destroyed only
    // after this.
    device().wait_idle();
    vkDestroyEvent(device().get(), event, nullptr);
}

// The slot keeps framebuffers between frames, and these belong to particular images. After the
// target replaces its images, the next draw has to land in the new ones and not in the kept
// framebuffers.
TEST_F(view_backend_test, FramebuffersAreRebuiltWhenTheTargetRecreatesItsImages) {
    vulkan_test::switching_target_t switching(device(), bgra, {width, height});
    auto& target = switching.target;
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    backend.add_target(target);
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
    backend.draw({}, two_cameras(), content, shapes);
    EXPECT_GT(census(read(switching.old_images)).red, 0u);
    switching.switch_images();
    backend.draw({}, two_cameras(), content, shapes);
    EXPECT_GT(census(read(switching.new_images)).red, 0u) << "drawn into the new image";
    // The one frame of the old images was read before the switch, so finding none here shows that
    // the second draw went elsewhere.
    EXPECT_FALSE(switching.old_images.read_bgra(true));
}

using vulkan_test::creation_count_t;

// Draws a hundred frames and checks that the first two create what is needed and the rest create
// nothing more: no Vulkan objects, no draw sets and no new lists of texture owners.
TEST_F(view_backend_test, SteadyFramesCreateNothing) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 2);
    view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
    const auto reference = backend.add_target(target.render_target());
    auto& slot = backend.slot(reference.id());
    content_t content;
    content.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
    content.secondary_overlay_texture = content_t::overlay_texture_t{1.0f, solid({255, 0, 0, 255})};
    // Gives each texture an owner, so the slot has three to keep for a frame: two cameras and the
    // overlay. Textures without one would leave the owner lists untested.
    for (auto& texture : *content.textures)
        texture.keep_alive = std::make_shared<int>(0);
    content.secondary_overlay_texture->texture.keep_alive = std::make_shared<int>(0);
    // Counting starts once the backend and its target are set up, so it covers what the draws
    // create.
    const creation_count_t created;
    std::size_t after_two = 0;
    std::size_t sets = 0;
    std::set<const void*> owner_lists;
    for (int frame = 0; frame < 100; ++frame) {
        backend.draw({}, two_cameras(), content, shapes);
        (void)target.read_bgra(true);
        // After the second draw both frames of the target have been used once, so the later ones
        // should find all they need.
        if (frame == 1) {
            after_two = created.get();
            sets = slot.shaders.buffer_count();
        } else if (frame > 1) {
            ASSERT_EQ(created.get(), after_two) << "frame " << frame;
            ASSERT_EQ(slot.shaders.buffer_count(), sets) << "frame " << frame;
        }
        // By the fourth frame the lists have gone round. Each has to keep its room for three
        // owners, and the addresses collected here show whether a list was allocated anew.
        if (frame > 2) {
            ASSERT_GE(slot.owners.capacity(), 3u) << "frame " << frame;
            owner_lists.insert(slot.owners.data());
        }
    }
    EXPECT_GT(after_two, 0u) << "the first frames make the framebuffers and draw sets";
    // A list allocated for each frame could show up as a new address; passed around, the same
    // three buffers come back for the remaining frames.
    EXPECT_LE(owner_lists.size(), 3u) << "the slot and the target's two frames pass their lists around";
    EXPECT_TRUE(slot.framebuffers[0] && slot.framebuffers[1]);
}

// Draws once with each renderer of the scene shaders and counts their draw sets over several
// phases. A renderer that begin_phase left out would take a new set when a phase is repeated, and
// the total would grow.
TEST_F(view_backend_test, SceneShadersBeginEveryShapeRenderersPhase) {
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 1);
    vulkan_test::frame_drawer_t drawer(device().get(), bgra, target.render_target());
    const view_backend_vulkan_t::shared_resource_t resources(device());
    view_backend_vulkan_t::scene_shaders_t shaders(
        {&device(), {width, height}, drawer.render_pass(), 0, false}, resources);
    using korvane::locked_object_t;
    using korvane::coordinates::Field;
    namespace shapes = korvane::shapes;
    const glm::mat4 transform(1.0f);
    const shapes::ArrowData arrow(Field(0, 0), Field(0.5f, 0.5f), glm::vec4(1));
    const locked_object_t<shapes::PlayerMarkerData> marker(Field(0, 0),
                                                           std::pair(glm::vec4(1), glm::vec4(1)));
    const locked_object_t<shapes::RectangleData> rectangle(glm::vec3(0), glm::vec3(0.5f), glm::vec4(1),
                                                           shapes::fill_style_t::solid,
                                                           korvane::coordinates::coordinate_system_t{});
    const locked_object_t<shapes::CircleData> circle(glm::vec2(0), glm::vec2(0.5f, 0), glm::vec4(1),
                                                     shapes::fill_style_t::solid,
                                                     korvane::coordinates::coordinate_system_t{}, 0.1f);
    const shapes::Box box{{0, 0}, {0.5f, 0.5f}, 0.1f, glm::vec4(1)};
    const shapes::Polyline line({{0, 0}, {0.5f, 0.5f}}, false, 0.1f);
    locked_object_t<shapes::PolygonData> polygon(glm::vec4(1));
    // The data sits behind the locked object and is changed through a callback. Three players are
    // switched on and placed, giving the polygon the three corners of a triangle.
    polygon([](shapes::PolygonData& data) {
        for (const auto& [player, at] :
             {std::pair("a", glm::vec2(0, 0)), {"b", {0.5f, 0}}, {"c", {0, 0.5f}}}) {
            data.toggle_player(player);
            data.set_position_for_player_id(at, player);
        }
    });
    const locked_object_t<shapes::BallisticArrowData> lofted(glm::vec3(0), glm::vec3(0.5f, 0.5f, 0),
                                                             glm::vec4(1));
    // A single white pixel of four bytes, enough for the image renderer to have something to
    // sample.
    my_vulkan::helpers::texture_image_t texture(device(), {1, 1}, 4, 4);
    const std::array<uint8_t, 4> white{255, 255, 255, 255};
    my_vulkan::command_pool_t pool(device().get(), device().graphics_queue());
    texture.upload(pool, white.data(), white.size(), false);
    const std::vector<korvane::vulkan::image_renderer_vertex_t> quad{
        {{0, 0}, {0, 0}}, {{0, 0.5f}, {0, 1}}, {{0.5f, 0}, {1, 0}}, {{0.5f, 0.5f}, {1, 1}}};
    ASSERT_TRUE(shaders.font);
    // The font comes from the shared resources and is not loaded again for each set of shaders.
    EXPECT_EQ(shaders.font, resources.font);
    EXPECT_EQ(shaders.image->settings().blending, my_vulkan::blending_t::alpha);
    const auto frame = [&](my_vulkan::basic_renderer_phase_t phase) {
        // Has to come before the draws of the frame, since it frees the sets the same phase used
        // the last time.
        shaders.begin_phase(phase);
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
            shaders.text->draw(scope.scope, "Ag", glm::vec4(1), {-0.5f, 0}, 0.5f, 1, false);
            shaders.ballistic_arrow->draw(scope.scope, lofted, transform, glm::vec3(0, 0, 10));
            shaders.image->draw(texture.descriptor(), quad, {transform}, {1, 1, true}, scope.scope);
            shaders.arrow->draw(scope.scope, arrow, transform);
            shaders.player_marker->draw(scope.scope, marker, 0.5f, 0, 0, 0, transform);
            shaders.rectangle->draw(scope.scope, rectangle, transform);
            shaders.circle->draw(scope.scope, circle, transform);
            shaders.box->draw(scope.scope, box, transform);
            shaders.polyline->draw(scope.scope, line, transform, glm::vec4(1), {0, 0});
            shaders.polygon->draw(scope.scope, polygon, transform);
        });
        // The next frame may use the same phase and write into the same sets, so the GPU has to be
        // done with them.
        device().wait_idle();
    };
    // One set per shape, four for the ballistic arrow's strips.
    frame({0, 0});
    // Ten renderers draw: nine with one set each and the ballistic arrow with four, which makes
    // 13.
    EXPECT_EQ(shaders.buffer_count(), 13u);
    frame({0, 0});
    EXPECT_EQ(shaders.buffer_count(), 13u) << "every renderer freed its set";
    frame({0, 1});
    // A second phase needs sets of its own, as those of the first may still be in use on the GPU:
    // 2 * 13 = 26.
    EXPECT_EQ(shaders.buffer_count(), 26u);
    EXPECT_GT(census(read(target)).white, 0u);
}

// Decoded frames over the device's picture memory, as the decoders make them: 'BGRA' pictures are
// sampled where they live, other formats through plane images copied from them.
class view_backend_frame_test : public view_backend_test {
protected:
    // in_place says whether the picture's own memory is sampled, which decides where the tests
    // look for its return.
    struct format_case_t {
        const char* name;
        std::uint32_t format;
        bool in_place;
    };
    static constexpr format_case_t formats[] = {
        {"sampled in place", platform::video::pixel_format_bgra, true},
        {"copied planes", platform::video::pixel_format_420f, false},
    };

    std::shared_ptr<korvane::core_video_texture_cache_t> cache =
        korvane::core_video_texture_cache_t::make({0, false, device()}, true);
    // Taken from the cache, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<platform::video::pixel_storage_pool_t> pool = cache->pixel_storage_pool();

    std::shared_ptr<korvane::core_video_scrubber_frame_t> frame(const format_case_t& c) {
        platform::video::pixel_buffer_t* created = nullptr;
        // A result other than 0 means failure, and the pointer must not be used then.
        if (platform::video::pixel_buffer_create(width, height, c.format, pool, &created) != 0)
            throw std::runtime_error("pixel buffer creation");
        korvane::pixel_buffer_guard_t image(created, false);
        auto made = std::make_shared<korvane::core_video_scrubber_frame_t>(
            korvane::pts_interval_t{0, 1, 30}, std::move(image), cache, my_rtsp::timing_t{});
        // The counts of returned and sampled depend on how the texture was made. If that differed
        // from the table, the tests would watch the wrong pool.
        if (made->color_texture()->in_place() != c.in_place)
            throw std::runtime_error("unexpected texture kind");
        return made;
    }

    // What the draw samples, once back: the picture's memory in the pool, or the plane images in
    // the texture cache.
    std::size_t returned(const format_case_t& c) const {
        // Counts what lies unused at the moment, so tests compare it with an earlier value and not
        // with a fixed number.
        return c.in_place ? pool->idle() : cache->idle_images();
    }
    // A BGRA picture comes back as one block of memory, a 420f picture as two images, for luma and
    // chroma.
    static std::size_t sampled(const format_case_t& c) { return c.in_place ? 1 : 2; }
};

// Follows two pictures, one drawn as a camera and one as an overlay, from the draw to their
// release. After the test has dropped its own references, each has to stay held until the target
// has waited for the frame that sampled it.
TEST_F(view_backend_frame_test, PictureComesBackOnlyAfterTheFenceOfTheDrawThatSampledIt) {
    for (const auto& c : formats) {
        SCOPED_TRACE(c.name);
        offscreen_render_target_t target(device(), bgra, {width, height}, true, 2);
        view_backend_vulkan_t backend(two_cameras(), context(), nullptr);
        backend.add_target(target.render_target());
        auto first = frame(c);
        auto second = frame(c);
        // Taken while both pictures are in use, so later increases come from their release.
        const std::size_t before = returned(c);
        {
            content_t content;
            content.textures = {first->texture(), solid({0, 255, 0, 255})};
            // The content now has the last reference on the test's side, and it goes at the end of
            // this block.
            first.reset();
            backend.draw({}, two_cameras(), content, shapes);
        }
        EXPECT_EQ(returned(c), before) << "the player moved on while the GPU may still sample it";
        {
            content_t next;
            next.textures = {solid({0, 0, 255, 255}), solid({0, 255, 0, 255})};
            // Puts the second picture on the overlay path, whose texture has to be kept alive for
            // the frame just like a camera's.
            next.overlay_texture = content_t::overlay_texture_t{1.0f, second->texture()};
            second.reset();
            backend.draw({}, two_cameras(), next, shapes);
        }
        EXPECT_EQ(returned(c), before) << "nor does the next draw release it";
        (void)read(target);
        // The reads return the frames oldest first and wait for them, so this one releases the
        // first picture only.
        EXPECT_EQ(returned(c), before + sampled(c)) << "back once the first draw's fence was waited on";
        (void)read(target);
        // With 420f the count goes up by 2 at each read, 4 in all; with BGRA by 1 each.
        EXPECT_EQ(returned(c), before + 2 * sampled(c)) << "and the overlay's with the second";
    }
}

// Takes the view's side away while a frame is still with the target, either by removing the target
// or by destroying the backend. The picture has to stay held until the target itself is destroyed.
TEST_F(view_backend_frame_test, TeardownWithAFrameInFlightReleasesIt) {
    for (const bool remove : {true, false}) {
        for (const auto& c : formats) {
            SCOPED_TRACE(std::string(c.name) + (remove ? ", target removed" : ", backend destroyed"));
            // Held by pointers, so the test can choose the order in which target and backend are
            // destroyed.
            auto target = std::make_unique<offscreen_render_target_t>(device(), bgra,
                                                                      VkExtent2D{width, height}, true, 2);
            auto backend = std::make_unique<view_backend_vulkan_t>(two_cameras(), context(), nullptr);
            const auto reference = backend->add_target(target->render_target());
            std::size_t before = 0;
            {
                const auto drawn = frame(c);
                before = returned(c);
                content_t content;
                // Both cameras show the same picture, so its return is counted once.
                content.textures = {drawn->texture(), drawn->texture()};
                backend->draw({}, two_cameras(), content, shapes);
            }
            if (remove)
                backend->remove_target(reference);
            else
                backend.reset();
            EXPECT_EQ(returned(c), before) << "the target holds it, not the view";
            target.reset();
            // Destroying the target gives up its frame, and the picture with it.
            EXPECT_EQ(returned(c), before + sampled(c));
        }
    }
}

using view_backend_window_test = vulkan_test::window_test;

// Draws to a swap chain and an offscreen target with one backend, lets a pass fail and goes on
// drawing. The picture is read from the offscreen target, after frames in which both took part.
TEST_F(view_backend_window_test, SwapChainAndOffscreenRecoverFromAFailedPass) {
    my_vulkan::helpers::standard_swap_chain_t chain(*_device, _surface, {160, 120});
    // The backend has one colour format for both targets, so the offscreen one takes over that of
    // the swap chain.
    const VkFormat format = chain.color_format();
    offscreen_render_target_t offscreen(*_device, format, {160, 120}, true, 1);
    vulkan_test::solid_textures_t solids(*_device);
    view_backend_vulkan_t::texture_info_t texture;
    texture.main_texture = solids({0, 0, 255, 255});
    texture.colorrange = 0;
    content_t content;
    content.textures = {texture, texture};

    PlayerViewTransform transform(2);
    transform.prepare_fragments(2, {}, {});
    transform.set_display_mode(DisplayMode::raw_video);
    transform.set_viewport(korvane::coordinates::Window(glm::vec2(0.0f)), {160, 120}, false);
    auto broken = transform;
    // The view has two cameras, so index 7 in the layout makes the draw throw.
    broken.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 7}});
    const player_view_shapes_t shapes;
    vulkan_test::idle_guard_t idle{*_device};
    {
        // Lives in a block of its own, so it is destroyed before the idle guard, the textures and
        // both targets.
        view_backend_vulkan_t backend(transform, {{0, false, *_device}, format}, nullptr);
        backend.add_target(chain.render_target());
        backend.add_target(offscreen.render_target());
        for (int frame = 0; frame < 3; ++frame)
            backend.draw({}, transform, content, shapes);
        // The swap chain was added first, so the failure falls in its pass and the offscreen
        // target is left out of that frame.
        EXPECT_THROW(backend.draw({}, broken, content, shapes), std::out_of_range);
        for (int frame = 0; frame < 5; ++frame)
            backend.draw({}, transform, content, shapes);
        std::size_t lit = 0;
        // Reads until no frame is left. The count starts again for each image, so it ends up being
        // that of the last one, drawn after the failure.
        while (auto image = offscreen.read_bgra(true)) {
            lit = 0;
            for (uint32_t y = 0; y < image->height; ++y)
                for (uint32_t x = 0; x < image->width; ++x)
                    lit += image->pixels[y * image->row_bytes + x * 4 + 2] > 128;
        }
        EXPECT_GT(lit, 0u) << "the last frame shows the cameras";
    }
}

} // namespace
