// The blurred and lens passes over a three-camera panorama: what they draw against plain frames,
// what they build again when the target's images change, and how a lens frame that fails closes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/results.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "support/panorama_view.hpp"
#include "support/switching_target.hpp"
#include "support/texture_readback.hpp"
#include "support/two_camera_view.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace view_backend_passes {
namespace {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::player_view_shapes_t;
using korvane::view_backend_vulkan_t;
using my_vulkan::helpers::bgra_image_t;
using my_vulkan::helpers::offscreen_render_target_t;
using my_vulkan::helpers::render_target_t;
using options_t = view_backend_vulkan_t::drawing_options_t;
using content_t = view_backend_vulkan_t::content_t;

// The centre pixel that the tests sample is (32, 18).
constexpr uint32_t width = 64;
constexpr uint32_t height = 36;
constexpr VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;

// Counts the checked Vulkan calls the test's thread makes, by context, and once armed throws from
// the next call of a context, as if that call had failed. Other threads (pipelines built ahead)
// are not counted.
class vulkan_calls_t {
public:
    // Clears what an earlier instance left, because the counts, the armed context and the thread
    // id are function-local statics. The observer captures nothing and reaches its state through
    // those functions, so one instance may live at a time.
    vulkan_calls_t() {
        calls().clear();
        armed().clear();
        thread() = std::this_thread::get_id();
        my_vulkan::require_observer = [](const char* context) {
            if (std::this_thread::get_id() != thread())
                return;
            // Counted before the throw, so a call made to fail is part of its context's count too.
            ++calls()[context];
            if (!armed().empty() && armed() == context) {
                // Disarmed before throwing: one fail() gives one failure, and the calls that close
                // the frame afterwards go through.
                armed().clear();
                throw std::runtime_error(std::string("injected failure ") + context);
            }
        };
    }
    ~vulkan_calls_t() { my_vulkan::require_observer = nullptr; }
    // The destructor of a copy would take the observer away while the first object still counts.
    vulkan_calls_t(const vulkan_calls_t&) = delete;
    vulkan_calls_t& operator=(const vulkan_calls_t&) = delete;

    // The context has to match in full the text that the checked call passes. Arming again before
    // the failure replaces the earlier context.
    void fail(std::string context) { armed() = std::move(context); }
    // Looking the context up with find keeps this const and gives 0 for a context that made no
    // call, without adding an entry.
    std::size_t count(const std::string& context) const {
        const auto found = calls().find(context);
        return found == calls().end() ? 0 : found->second;
    }
    // Forgets the counts but leaves an armed failure in place.
    void reset() { calls().clear(); }

private:
    static std::map<std::string, std::size_t>& calls() {
        static std::map<std::string, std::size_t> made;
        return made;
    }
    static std::string& armed() {
        static std::string context;
        return context;
    }
    static std::thread::id& thread() {
        static std::thread::id id;
        return id;
    }
};

class view_backend_passes_test : public vulkan_test::device_test {
protected:
    vulkan_test::solid_textures_t solids{device()};
    // Declared after the textures, so it is destroyed before them. The targets and backends are
    // locals of the test bodies and are gone by then.
    vulkan_test::idle_guard_t idle{device()};

    korvane::vulkan::render_context_t context() { return {{0, false, device()}, bgra}; }

    // Red, blue and green cameras from left to right.
    content_t three_cameras() {
        // Colours are given as B, G, R, A bytes, so {0, 0, 255, 255} is red.
        content_t content;
        content.textures = {vulkan_test::solid_texture(solids, {0, 0, 255, 255}),
                            vulkan_test::solid_texture(solids, {255, 0, 0, 255}),
                            vulkan_test::solid_texture(solids, {0, 255, 0, 255})};
        return content;
    }

    // Turns a missing frame into an exception, which fails the running test, so callers can use
    // the image without a check.
    static bgra_image_t read(offscreen_render_target_t& target) {
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }

    static vulkan_test::bgra_t at(const bgra_image_t& image, uint32_t x, uint32_t y) {
        // Steps by the image's own row_bytes, which need not equal width * 4.
        const uint8_t* p = image.pixels.data() + y * image.row_bytes + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // None of the three camera colours passes, as each has two channels at 0, so this tells the
    // overlay from the scene.
    static bool white(const bgra_image_t& image, uint32_t x, uint32_t y) {
        const auto p = at(image, x, y);
        return p[0] > 250 && p[1] > 250 && p[2] > 250;
    }
};

// A white rectangle in window space: the same pixels in every sub-frame.
player_view_shapes_t window_rectangle() {
    // Spans x 20 to 40 and y 10 to 22, which is 20 by 12 pixels. The blur test asks for at least
    // 18 by 10 of them, leaving a border of one pixel out of account.
    player_view_shapes_t shapes;
    shapes.push(korvane::locked_object_t<korvane::shapes::RectangleData>(
                    glm::vec3(20, 10, 0), glm::vec3(40, 22, 0), glm::vec4(1, 1, 1, 1),
                    korvane::shapes::fill_style_t::solid, korvane::coordinates::coordinate_system_t::window),
                0);
    return shapes;
}

// Draws ten plain frames at the perspectives of the sub-frames, averages them in floating point
// and holds the blurred frame against that mean. The overlay is checked apart: it has to stay
// fully white, which a blurred edge would not.
TEST_F(view_backend_passes_test, BlurredFramesAreTheMeanOfSubFramesUnderCrispWindowOverlays) {
    struct blur_case_t {
        const char* name;
        float scale;
        float last_scale;
        float pan; // of the previous frame, from the current one
    };
    // The pure zoom from 4 to 1 pushes the scales 4^(k/18).
    const blur_case_t cases[] = {{"pan and zoom", 1.0f, 1.5f, 0.25f},
                                 {"pure zoom from 4 to 1", 1.0f, 4.0f, 0}};
    const auto shapes = window_rectangle();
    // One backend for both: the blur pass is built once.
    offscreen_render_target_t target(device(), bgra, {width, height}, true, 2);
    auto transform = panorama_test::panorama(3, {width, height});
    view_backend_vulkan_t backend(transform, context(), nullptr);
    backend.add_target(target.render_target());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transform.view_state().scale = c.scale;
        // A fresh content has no previous view state, so the model frames below stay plain; the
        // state is set just before the blurred draws.
        auto content = three_cameras();
        auto last = transform.view_state();
        last.scale = c.last_scale;
        last.pan_tilt.x += c.pan;

        // The model: plain frames at the sub-frames' perspectives, averaged with equal weights.
        std::vector<double> mean(std::size_t{width} * height * 4, 0.0);
        std::optional<bgra_image_t> current;
        for (int k = 0; k < 10; ++k) {
            // t runs from 0 to 9/18 = 0.5, so the trail covers half the way back to the previous
            // frame. A pan of 0.25 ends at 0.125.
            const double t = k / 18.0;
            auto sub_frame = transform;
            // The scale moves by equal factors, not equal steps: from 1 towards 4 the last
            // sub-frame has 4^0.5 = 2, where a linear path would give 2.5.
            sub_frame.view_state().scale = float(c.scale * std::pow(double(c.last_scale / c.scale), t));
            sub_frame.view_state().pan_tilt.x = float(transform.view_state().pan_tilt.x + t * c.pan);
            // Drawn twice for a target with two frames, so both hold this sub-frame and it does
            // not matter which one read takes.
            backend.draw({}, sub_frame, content, shapes);
            backend.draw({}, sub_frame, content, shapes);
            const auto image = read(target);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        mean[(y * width + x) * 4 + ch] +=
                            image.pixels[y * image.row_bytes + x * 4 + ch] / 10.0;
            // At t = 0 the sub-frame is the current frame itself, which later tells where the
            // overlay shows without blur.
            if (k == 0)
                current = image;
        }

        options_t blur;
        blur.motion_blur = true;
        // The pass is chosen by motion_blur together with a previous state that differs from the
        // current one; without either the frame would be plain.
        content.previous_view_state = last;
        backend.draw(blur, transform, content, shapes);
        backend.draw(blur, transform, content, shapes);
        const auto blurred = read(target);
        std::size_t ramp = 0, differing = 0, overlay = 0, overlay_blurred = 0;
        int worst = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = blurred.pixels.data() + y * blurred.row_bytes + x * 4;
                bool between = false;
                for (int ch = 0; ch < 3; ++ch) {
                    const int error = std::abs(int(p[ch]) - int(std::lround(mean[(y * width + x) * 4 + ch])));
                    worst = std::max(worst, error);
                    // Counts channels, not pixels; a difference of up to 4 of 255 from the rounded
                    // mean is accepted.
                    differing += error > 4;
                    // Finds channels that are neither off nor fully lit. One lit in a single
                    // sub-frame of ten is near 25 and one lit in nine is near 230, so both ends of
                    // a ramp count.
                    between = between || (p[ch] > 20 && p[ch] < 235);
                }
                ramp += between;
                // Where the plain frame is white the blurred one has to be white as well, so an
                // overlay that moved or faded in some sub-frames is counted.
                if (white(*current, x, y)) {
                    ++overlay;
                    overlay_blurred += !white(blurred, x, y);
                }
            }
        EXPECT_EQ(differing, 0u) << "worst " << worst;
        EXPECT_GT(ramp, 20u) << "the moving edges leave a ramp";
        EXPECT_GE(overlay, 18u * 10u) << "the rectangle's inside shows";
        EXPECT_EQ(overlay_blurred, 0u) << "the overlay stays where it is in every sub-frame";
        // The distance from the start of the table numbers the picture 0 or 1. It needs c to be a
        // reference into the table; a copy would have an unrelated address.
        if (HasFailure())
            vulkan_test::write_png(std::string(KORVANE_TEST_BINARY_DIR) + "/blurred_" +
                                       std::to_string(&c - cases) + ".png",
                                   blurred);
    }
}

// Counts the checked Vulkan calls by context to see when the blur pass is built: in the first
// blurred frame, not in the second, and again in full once the target has new images.
TEST_F(view_backend_passes_test, RecreatedImagesBuildOneBlurPassTenSceneSetsAndTenComposers) {
    vulkan_test::switching_target_t switching(device(), bgra, {width, height});
    auto& target = switching.target;
    const auto transform = panorama_test::panorama(3, {width, height});
    view_backend_vulkan_t backend(transform, context(), nullptr);
    // Made after the backend and before the target is added, so the first counts are those of
    // building the slot alone.
    vulkan_calls_t calls;
    // A slot builds its plain pass and one scene set: what a sub-frame's set builds too.
    auto& slot = backend.slot(backend.add_target(target).id());
    EXPECT_EQ(calls.count("creating render pass"), 1u);
    // The slot's own set gives the number of pipelines in a scene set, so the totals below follow
    // when a renderer gains or loses one.
    const std::size_t per_set = calls.count("creating pipeline");
    ASSERT_GT(per_set, 1u);
    auto content = three_cameras();
    auto last = transform.view_state();
    last.pan_tilt.x += 0.25f;
    content.previous_view_state = last;
    options_t blur;
    blur.motion_blur = true;
    const player_view_shapes_t shapes;
    // Pipelines that draws build: compositing variants not built ahead in time.
    const auto built_by_the_pass = [&] {
        std::size_t variants = 0;
        for (const auto& set : slot.blur_shaders)
            variants += set->compositing_0->variants_built_in_draws() +
                        set->compositing_1->variants_built_in_draws() +
                        set->compositing_2->variants_built_in_draws();
        return calls.count("creating pipeline") - variants;
    };

    // Drops what adding the target built, so the next counts belong to the blurred draw.
    calls.reset();
    backend.draw(blur, transform, content, shapes);
    (void)read(switching.old_images);
    EXPECT_EQ(calls.count("creating render pass"), 1u);
    EXPECT_EQ(built_by_the_pass(), 10 * per_set + 10) << "ten scene sets and ten composers";

    calls.reset();
    backend.draw(blur, transform, content, shapes);
    (void)read(switching.old_images);
    EXPECT_EQ(calls.count("creating render pass"), 0u) << "kept from frame to frame";

    switching.switch_images();
    // Reset after the switch, so calls made while the images are replaced are not taken for the
    // pass's own.
    calls.reset();
    backend.draw(blur, transform, content, shapes);
    EXPECT_EQ(calls.count("creating render pass"), 1u);
    EXPECT_EQ(built_by_the_pass(), 10 * per_set + 10);
    EXPECT_EQ(slot.blur_shaders.size(), 10u);
    EXPECT_EQ(slot.blur_composers.size(), 10u);
    const auto image = read(switching.new_images);
    const auto centre = at(image, width / 2, height / 2);
    // Alpha is set to 0 on both sides, so only the colour is compared; the middle camera is blue.
    EXPECT_EQ((vulkan_test::bgra_t{centre[0], centre[1], centre[2], 0}), (vulkan_test::bgra_t{255, 0, 0, 0}))
        << "drawn into the new image";
    // Both earlier frames were read above, so a frame found here would mean that the last draw
    // still went to the old images.
    EXPECT_FALSE(switching.old_images.read_bgra(true));
}

// Makes one Vulkan call of a lens frame fail, at a different stage in each case. Each time the
// exception has to reach the caller, the target's frame has to be closed and readable, and later
// frames have to draw without validation messages.
TEST_F(view_backend_passes_test, AFailedLensFrameClosesItsTargetsFrameAndTheNextOnesDraw) {
    struct failure_t {
        const char* name;
        const char* call;
        bool after_a_frame; // the lens buffers and their draw sets exist
        player_view_shapes_t shapes;
    };
    const failure_t failures[] = {
        {"opening the lens pass", "creating render pass", false, {}},
        {"drawing the scene into the lens buffer", "allocating descriptor set", false, {}},
        // After the lens submission, which signals the semaphore the closed frame must consume:
        // only the window rectangle's set is new in that frame.
        {"drawing the overlays over the lens", "allocating descriptor set", true, window_rectangle()},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // With a single frame in the target, the draws after the failure have to use the very
        // frame that failed.
        offscreen_render_target_t target(device(), bgra, {width, height}, true, 1);
        auto lens = panorama_test::panorama(3, {width, height});
        lens.set_display_mode(DisplayMode::simulated_ptz_lens);
        view_backend_vulkan_t backend(lens, context(), nullptr);
        backend.set_lens_buffer_extent({256, 128});
        backend.add_target(target.render_target());
        const auto content = three_cameras();
        if (failure.after_a_frame)
            backend.draw({}, lens, content, {});
        {
            // Made after the optional good frame, so the failure hits the frame under test and the
            // submissions counted are its own. The block ends before the recovery draws, which run
            // without the observer.
            vulkan_calls_t calls;
            calls.fail(failure.call);
            try {
                backend.draw({}, lens, content, failure.shapes);
                ADD_FAILURE() << "no throw";
            } catch (const std::runtime_error& e) {
                // The text tells the injected failure from a runtime_error with another cause.
                EXPECT_EQ(std::string(e.what()), std::string("injected failure ") + failure.call);
            }
            if (failure.after_a_frame)
                EXPECT_EQ(calls.count("submitting to queue"), 2u) << "the lens pass, then the closed frame";
        }
        // The backend has taken over the view state that was passed, although the draw threw.
        EXPECT_EQ(backend.transform().view_state(), lens.view_state());
        EXPECT_TRUE(target.read_bgra(true)) << "the failed frame was closed";
        for (int i = 0; i < 3; ++i)
            backend.draw({}, lens, content, {});
        EXPECT_EQ(at(read(target), width / 2, height / 2), (vulkan_test::bgra_t{255, 0, 0, 255}));
        // The frames have to finish first, so that messages about them are in. Taking them inside
        // the loop reports each under the name of its case.
        device().wait_idle();
        for (const auto& message : take_messages())
            ADD_FAILURE() << "validation: " << message;
    }
}

} // namespace
} // namespace view_backend_passes
