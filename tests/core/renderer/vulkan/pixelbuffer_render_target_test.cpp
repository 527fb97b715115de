/*
 * Tests a two-slot render target whose frames come out as BGRA pixel buffers, both when drawn in
 * place and when copied. Most cases follow one path: a drawer clears a frame to a known colour,
 * consume_pixelbuffer hands out an earlier frame, and a CPU pass compares its pixels. With two
 * slots, a frame becomes available once the next one has ended, so the expected colour trails the
 * drawn one by one. Allocation failures are injected just before the call that has to throw.
 */
#include "renderer/vulkan/pixelbuffer_render_target.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "my_vulkan/pipeline.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using korvane::pixel_buffer_guard_t;
using korvane::vulkan::pixelbuffer_render_target_t;
using my_vulkan::helpers::render_target_t;

// Clears whole frames of a target through a pass of the format and final layout it reports.
class clear_drawer_t {
public:
    // The pass reads the format and layout from _target, not from the parameter, which has already
    // been moved from. This relies on _target being declared before _pass, since members are
    // initialised in declaration order.
    clear_drawer_t(my_vulkan::device_t& device, render_target_t target)
        : _device(device.get()), _target(std::move(target)),
          _pass(device.get(), _target.color_format.value(), VK_FORMAT_UNDEFINED, _target.final_layout.value(),
                VK_ATTACHMENT_LOAD_OP_CLEAR) {}

    // Waits before the members go: _pass is destroyed first, and submitted frames may still use
    // it.
    ~clear_drawer_t() { _target.wait_frames(); }
    clear_drawer_t(const clear_drawer_t&) = delete;
    clear_drawer_t& operator=(const clear_drawer_t&) = delete;

    void frame(vulkan_test::bgra_t colour) {
        auto scope = _target.begin(_target.rect());
        // Built anew for each frame, because the image view comes from begin and can differ
        // between slots.
        auto framebuffer = std::make_shared<my_vulkan::framebuffer_t>(
            _device, _pass.get(), std::span(&scope.image_view, 1), scope.extent);
        VkClearValue clear{};
        // Colours are stored as B, G, R, A while Vulkan's clear value is R, G, B, A, so indices 2
        // and 0 trade places. {40, 80, 120, 255} clears with red 120/255 and blue 40/255.
        clear.color = {{colour[2] / 255.0f, colour[1] / 255.0f, colour[0] / 255.0f, colour[3] / 255.0f}};
        scope.scope.begin_render_pass(_pass.get(), framebuffer->get(), {{0, 0}, scope.extent},
                                      std::span(&clear, 1), VK_SUBPASS_CONTENTS_INLINE);
        scope.scope.end_render_pass();
        // The local pointer ends with this function, perhaps before the GPU is done, so the target
        // is given shared ownership of the framebuffer before the frame ends.
        render_target_t::owners_t owners{framebuffer};
        _target.keep(owners);
        _target.end({}, {});
    }

private:
    VkDevice _device;
    render_target_t _target;
    my_vulkan::render_pass_t _pass;
};

// Every pixel of the buffer, within one step of the colour, with 'BGRA' rows of its pitch.
testing::AssertionResult holds(const pixel_buffer_guard_t& buffer, vulkan_test::bgra_t colour) {
    // An empty buffer is reported as a failed assertion, before anything dereferences it.
    if (!buffer)
        return testing::AssertionFailure() << "no buffer";
    platform::video::pixel_buffer_lock_base_address(buffer.get());
    const auto* plane = buffer.get()->plane(0);
    testing::AssertionResult result = testing::AssertionSuccess();
    // A mismatch ends the loops through the result condition rather than a return, so the unlock
    // below is always reached.
    for (uint32_t y = 0; y < plane->height && result; ++y)
        for (uint32_t x = 0; x < plane->width && result; ++x) {
            // Rows are stepped by pitch, not by width * 4: at 50 pixels wide, row 1 may start at
            // byte 256 instead of 200.
            const uint8_t* p = plane->base + y * plane->bytes_per_row + x * 4;
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(p[c]) - int(colour[c])) > 1) {
                    result = testing::AssertionFailure() << "pixel " << x << ", " << y << " channel " << c
                                                         << " is " << int(p[c]) << ", not " << int(colour[c]);
                    break;
                }
        }
    platform::video::pixel_buffer_unlock_base_address(buffer.get());
    return result;
}

// Entries differ by far more than the tolerance of one, so a wrong frame can't pass for the right
// one. The fourth has three different colour channels, which exposes swapped ones.
const vulkan_test::bgra_t frame_colours[] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {40, 80, 120, 255}, {200, 10, 90, 255}};

// The parameter selects the path: true copies frames into the buffers, false draws straight into
// them.
class pixelbuffer_render_target_test : public vulkan_test::device_test,
                                       public testing::WithParamInterface<bool> {
protected:
    vulkan_test::idle_guard_t idle{device()};

    pixelbuffer_render_target_t::options_t options() const { return {GetParam()}; }
};

TEST_P(pixelbuffer_render_target_test, EachConsumeAfterAFrameHandsOutTheFrameBefore) {
    pixelbuffer_render_target_t target(device(), VK_NULL_HANDLE, {64, 36}, 2, options());
    // Declared after the target so that it is destroyed first and its wait runs while the target
    // still exists.
    clear_drawer_t drawer(device(), target.render_target());
    std::vector<pixel_buffer_guard_t> handed;
    for (int i = 0; i < 4; ++i) {
        drawer.frame(frame_colours[i]);
        // After frame 1 this is empty; after frame 2 it is frame 1, so handed[i] pairs with
        // frame_colours[i - 1].
        handed.push_back(target.consume_pixelbuffer());
    }
    EXPECT_FALSE(handed[0]) << "one frame of two";
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(holds(handed[i], frame_colours[i - 1])) << "consume after frame " << i + 1;
    // Handed-out buffers are never drawn into again.
    for (int i = 0; i < 3; ++i)
        drawer.frame(frame_colours[4]);
    // Lets the three extra frames, enough to use both slots again, finish on the GPU, so a stray
    // write would show in the second comparison.
    device().wait_idle();
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(holds(handed[i], frame_colours[i - 1])) << "later, the buffer of frame " << i;
}

TEST_P(pixelbuffer_render_target_test, TwoEndedFramesGiveTheFirstThenNothing) {
    pixelbuffer_render_target_t target(device(), VK_NULL_HANDLE, {64, 36}, 2, options());
    clear_drawer_t drawer(device(), target.render_target());
    drawer.frame(frame_colours[0]);
    drawer.frame(frame_colours[1]);
    const auto first = target.consume_pixelbuffer();
    EXPECT_TRUE(holds(first, frame_colours[0]));
    // Frame 2 stays back, as no later frame has ended.
    EXPECT_FALSE(target.consume_pixelbuffer());
}

TEST_P(pixelbuffer_render_target_test, BuffersHaveTheExtentAndBgraRows) {
    struct case_t {
        VkExtent2D extent;
        std::size_t bytes_per_row;
    };
    // 50 pixels make rows of 200 bytes, padded to 256.
    const case_t cases[] = {{{1920, 1080}, 7680}, {{50, 20}, 256}, {{1, 1}, 64}};
    // 1920 pixels take 7680 bytes, already a multiple of 64; a single pixel's 4 bytes grow to 64.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.extent.width) + "x" + std::to_string(c.extent.height));
        pixelbuffer_render_target_t target(device(), VK_NULL_HANDLE, c.extent, 2, options());
        // The software driver renders into linear images with rows of 64-byte multiples.
        EXPECT_EQ(target.direct_slots(), GetParam() ? 0u : 2u);
        const auto render_target = target.render_target();
        EXPECT_EQ(render_target.depth, 2u);
        EXPECT_FALSE(render_target.flip_y);
        EXPECT_EQ(render_target.scale, glm::vec2(1.0f, 1.0f));
        EXPECT_EQ(render_target.rect().extent.width, c.extent.width);
        EXPECT_EQ(render_target.color_format, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(render_target.final_layout, VK_IMAGE_LAYOUT_GENERAL);
        clear_drawer_t drawer(device(), render_target);
        drawer.frame(frame_colours[3]);
        drawer.frame(frame_colours[4]);
        const auto buffer = target.consume_pixelbuffer();
        // Leaves the test on an empty buffer, since the checks below dereference it.
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.get()->pixel_format(), platform::video::pixel_format_bgra);
        EXPECT_EQ(buffer.get()->width(), c.extent.width);
        EXPECT_EQ(buffer.get()->height(), c.extent.height);
        EXPECT_EQ(buffer.get()->mutable_plane(0)->bytes_per_row, c.bytes_per_row);
        EXPECT_TRUE(holds(buffer, frame_colours[3]));
    }
}

constexpr auto failure = platform::video::status_unsupported_pixel_format;
const std::string failure_message =
    "operation 'allocating bgra8 pixelbuffer for texture transfer' failed with "
    "error: " +
    std::to_string(failure) + " fourcc pfmt";

TEST_P(pixelbuffer_render_target_test, AFailedBufferIsThrownAndItsFrameNotHandedOut) {
    // Each injection is used up by one allocation: the second target below is built without any
    // reset. The constructor already allocates, so it is the one to throw here.
    platform::video::inject_pixel_buffer_failure(failure);
    try {
        pixelbuffer_render_target_t target(device(), VK_NULL_HANDLE, {64, 36}, 2, options());
        ADD_FAILURE() << "made without its first buffer";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), failure_message);
    }

    pixelbuffer_render_target_t target(device(), VK_NULL_HANDLE, {64, 36}, 2, options());
    clear_drawer_t drawer(device(), target.render_target());
    drawer.frame(frame_colours[0]);
    drawer.frame(frame_colours[1]);
    platform::video::inject_pixel_buffer_failure(failure);
    try {
        // Frame 1 is due, but its slot needs a replacement buffer first. That allocation fails, so
        // the call throws and frame 1 is lost.
        target.consume_pixelbuffer();
        ADD_FAILURE() << "handed out without a fresh buffer for its slot";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), failure_message);
    }
    // Frame 3 reuses the slot whose replacement failed. Consuming now gives frame 2, and after
    // frame 4 it gives frame 3, which shows that the slot recovered.
    drawer.frame(frame_colours[2]);
    EXPECT_TRUE(holds(target.consume_pixelbuffer(), frame_colours[1])) << "the failed frame is skipped";
    drawer.frame(frame_colours[3]);
    EXPECT_TRUE(holds(target.consume_pixelbuffer(), frame_colours[2])) << "its slot draws on";
}

TEST(MakePixelBuffer, IsBgraOfTheExtentAndThrowsTheStatus) {
    const auto buffer = korvane::vulkan::make_pixel_buffer({33, 7});
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.get()->pixel_format(), platform::video::pixel_format_bgra);
    EXPECT_EQ(buffer.get()->width(), 33u);
    EXPECT_EQ(buffer.get()->height(), 7u);
    // A different code from the one above shows that both the number and the four characters in
    // the message come from the status.
    platform::video::inject_pixel_buffer_failure(platform::media::fourcc('n', 'o', 'm', 'm'));
    try {
        korvane::vulkan::make_pixel_buffer({33, 7});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "operation 'allocating bgra8 pixelbuffer for texture transfer' failed with error: " +
                      std::to_string(platform::media::fourcc('n', 'o', 'm', 'm')) + " fourcc nomm");
    }
}

// Runs each parameterised test twice, with the path as the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Paths, pixelbuffer_render_target_test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Copied" : "DrawnInPlace";
                         });

} // namespace
