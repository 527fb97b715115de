// The capture target on a core view: frames come out one behind, timed from the first, as 'BGRA'
// buffers whose bytes ffmpeg reads as the offscreen read-back of the same frame.

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/VulkanCaptureTarget.hpp"

#include "renderer/offscreen_target.hpp"
#include "support/qt_vulkan_test.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace view_host_test;

// Keeps its own copy of the guard, so a test can inspect the buffer after the callback has
// returned.
struct delivered_t {
    korvane::pixel_buffer_guard_t buffer;
    std::int64_t milliseconds = 0;
};

class CaptureTarget : public qt_vulkan_test::graphics_test {
protected:
    std::unique_ptr<korvane::view_t> make_view(std::uint32_t width, std::uint32_t height) {
        return markers_view(device(), width, height);
    }
};

// Delivery lags by one draw: the first draw hands out nothing, and the second hands out the first
// frame with time 0. Fractional sizes are cut, so 320.9 by 180.4 becomes 320 by 180.
TEST_F(CaptureTarget, FirstFrameComesOutAfterTheSecondAtTimeZero) {
    const VulkanCaptureTarget large(1280.9, 720.4, device(), {});
    EXPECT_EQ(large.extent().width, 1280u);
    EXPECT_EQ(large.extent().height, 720u);

    std::vector<delivered_t> delivered;
    // The callback writes into the vector by reference, so the vector is declared first and
    // outlives the capture target.
    VulkanCaptureTarget capture(320.9, 180.4, device(),
                                [&](const korvane::pixel_buffer_guard_t& buffer, std::int64_t ms) {
                                    delivered.push_back({buffer, ms});
                                });
    auto view = make_view(320, 180);
    const auto reference = view->add_target(capture.render_target());
    view->draw(false);
    EXPECT_TRUE(delivered.empty());
    view->draw(false);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].milliseconds, 0);
    EXPECT_EQ(delivered[0].buffer.get()->width(), 320u);
    EXPECT_EQ(delivered[0].buffer.get()->height(), 180u);
    view->draw(false);
    ASSERT_EQ(delivered.size(), 2u);
    // Only the sign is checked, because the time between two draws depends on the machine.
    EXPECT_GE(delivered[1].milliseconds, 0);
    view->remove_target(reference);
}

TEST_F(CaptureTarget, FramesPipedIntoFfmpegMatchTheOffscreenReadBack) {
    constexpr std::uint32_t width = 320, height = 180;
    const std::string out = std::string(KORVANE_TEST_BINARY_DIR) + "/capture_through_ffmpeg.rgba";
    // Raw video has no header, so size and pixel format must be given here and match what the
    // callback writes. ffmpeg swaps the channels to RGBA on the way out.
    const std::string command = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " -i - -f rawvideo -pix_fmt rgba '" + out + "'";
    FILE* ffmpeg = popen(command.c_str(), "w");
    ASSERT_NE(ffmpeg, nullptr);
    int frames = 0;
    VulkanCaptureTarget capture(
        width, height, device(), [&](const korvane::pixel_buffer_guard_t& buffer, std::int64_t) {
            // The base address is used only between lock and unlock.
            platform::video::pixel_buffer_lock_base_address(buffer.get());
            const auto* plane = buffer.get()->plane(0);
            // Rows are written one at a time because bytes_per_row may exceed width * 4; padding
            // in the pipe would shift every later row.
            for (std::uint32_t y = 0; y < plane->height; ++y)
                std::fwrite(plane->base + y * plane->bytes_per_row, 1, std::size_t(plane->width) * 4, ffmpeg);
            platform::video::pixel_buffer_unlock_base_address(buffer.get());
            ++frames;
        });
    auto view = make_view(width, height);
    const auto reference = view->add_target(capture.render_target());
    std::unique_ptr<korvane::offscreen_target_vulkan_t> offscreen;
    view->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
        offscreen = std::make_unique<korvane::offscreen_target_vulkan_t>(backend, width, height);
        offscreen->set_enabled(true);
    });
    // Three draws make the capture target deliver two frames, while the offscreen target holds the
    // third. They can be compared because the scene does not change between draws.
    for (int i = 0; i < 3; ++i)
        view->draw(false);
    const auto expected =
        view->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
            auto pixels = offscreen->read_bgra();
            offscreen->remove(backend);
            return pixels;
        });
    view->remove_target(reference);
    // pclose waits for ffmpeg to finish, so the output file is complete before it is read, and a
    // failed conversion shows as a non-zero status.
    ASSERT_EQ(pclose(ffmpeg), 0);
    ASSERT_EQ(frames, 2);

    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two frames of 320 x 180 pixels at 4 bytes each make 460800 bytes.
    ASSERT_EQ(bytes.size(), std::size_t(2) * width * height * 4);
    ASSERT_EQ(expected.cols, int(width));
    double sum = 0;
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // The last frame ffmpeg got, the second drawn of three alike.
            const auto* p =
                reinterpret_cast<const unsigned char*>(bytes.data()) + ((width * height) + y * width + x) * 4;
            // Alpha is left out of the comparison, which is why the mean below divides by three
            // channels.
            for (int c = 0; c < 3; ++c) {
                const double d = double(p[c]) - double(expected(int(y), int(x))[c]);
                sum += d * d;
            }
            // Adds one for each clearly red pixel in RGBA order; with red and blue swapped, the
            // markers would not count.
            lit += p[0] > 100 && p[2] < 40;
        }
    const double mse = sum / double(width * height * 3);
    // Identical images have an error of zero, which cannot be divided by, so 99 stands for a
    // perfect match. The limit of 40 dB allows a mean squared error of about 6.5, roughly 2.5
    // levels per channel.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40.0);
    // The players' red markers came through in their channel order, not just the background.
    EXPECT_GT(lit, 20u);
}

} // namespace
