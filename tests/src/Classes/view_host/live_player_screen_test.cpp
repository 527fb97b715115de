// What a person sees of a live stream: a live-stream player over the test site server, whose
// stream relay serves two cameras split from one ffmpeg source, in the real player view host,
// drawn into a small capture target: after five seconds both cameras show the same source frame
// side by side, and the lag values are published.

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/LivePlayer.hpp"
#include "Classes/VulkanCaptureTarget.hpp"

#include "src/Classes/live_fixture.hpp"
#include "src/Classes/split_relay_source.hpp"
#include "support/qt_vulkan_test.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::schemas::uuid_t;

constexpr int capture_width = 480;
constexpr int capture_height = 270;

class LivePlayerScreen : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override {
        site.reset();
        site.control("POST", "stream_relay/reset", "{}");
    }
    void TearDown() override {
        if (player)
            player->destroy();
        player.reset();
        window.reset();
        site.control("POST", "stream_relay/reset", "{}");
        graphics_test::TearDown();
    }

    korvane::test::site_server_t& site = korvane::test::shared_site_server();
    korvane::test::scripted_site_t subscription;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<LivePlayer> player;
};

TEST_F(LivePlayerScreen, BothCamerasOfOneSourceShowTheSameFrameSideBySide) {
    korvane::test::script_split_view(site, korvane::test::fixture_view_id);
    korvane::test::start_split_source(site);
    GLPlayerViewItem* item = nullptr;
    LivePlayer::config_t config;
    config.view_factory = view_host_test::noting_factory(item);
    player = std::make_unique<LivePlayer>(
        config, QRectF(0, 0, 320, 180), subscription.factory(), uuid_t(korvane::test::fixture_view_id),
        uuid_t(korvane::test::live_stream_id), uuid_t(korvane::test::fixture_recording_id), false,
        LivePlayer::ptz_t{0, 0, 1}, 0);
    ASSERT_TRUE(item);
    ASSERT_NO_THROW(window = view_host_test::shown_window_for(*item));
    // Refreshes come from the test, at the steady clock's seconds.
    item->suspend();

    std::mutex mutex;
    cv::Mat last;
    int delivered = 0;
    VulkanCaptureTarget capture(capture_width, capture_height, device(),
                                [&](const korvane::pixel_buffer_guard_t& buffer, std::int64_t) {
                                    platform::video::pixel_buffer_lock_base_address(buffer.get());
                                    const auto* plane = buffer.get()->plane(0);
                                    cv::Mat bgra(int(plane->height), int(plane->width), CV_8UC4, plane->base,
                                                 plane->bytes_per_row);
                                    {
                                        std::lock_guard lock(mutex);
                                        bgra.copyTo(last);
                                        ++delivered;
                                    }
                                    platform::video::pixel_buffer_unlock_base_address(buffer.get());
                                });
    subscription.report(korvane::test::loopback_server(site.port(), false));

    const auto start = std::chrono::steady_clock::now();
    bool target_added = false;
    const auto refresh = [&] {
        if (!target_added && item->hasView()) {
            // The whole row of cameras, as the window's overview shows it.
            item->showOverview();
            item->addTarget(capture.render_target());
            target_added = true;
        }
        item->renderWithTimestamp(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    while (std::chrono::steady_clock::now() - start < 5s || !player->isTimingAvailable()) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, 60s) << "no picture";
        refresh();
    }
    ASSERT_TRUE(player->isVideoReady());
    std::printf("lag_seconds %.3f smoothed_lag_seconds %.3f clock_offset_seconds %.3f\n",
                player->lag_seconds(), player->smoothed_lag_seconds(), player->clock_offset_seconds());
    EXPECT_TRUE(std::isfinite(player->lag_seconds()));
    EXPECT_TRUE(std::isfinite(player->smoothed_lag_seconds()));
    EXPECT_TRUE(std::isfinite(player->clock_offset_seconds()));

    // Two encodings of one source frame differ by their coding noise only; a frame apart, the
    // moving parts of the synthetic picture differ. A loaded machine's decoders may drop a frame
    // of one camera now and then, so the sets are looked at until one is in step.
    const auto in_step = [&](cv::Mat& bgr) {
        std::lock_guard lock(mutex);
        if (last.cols != capture_width || last.rows != capture_height)
            return false;
        cv::cvtColor(last, bgr, cv::COLOR_BGRA2BGR);
        const cv::Mat left = bgr(cv::Rect(0, 0, capture_width / 2, capture_height));
        const cv::Mat right = bgr(cv::Rect(capture_width / 2, 0, capture_width / 2, capture_height));
        cv::Scalar mean, deviation;
        cv::meanStdDev(left, mean, deviation);
        return deviation[0] + deviation[1] + deviation[2] > 60 && cv::PSNR(left, right) > 30.0;
    };
    // A capture in step, and more than one delivered: the target keeps receiving frames. On a
    // loaded machine software rendering and its read-backs may take seconds each.
    const auto captures = [&] {
        std::lock_guard lock(mutex);
        return delivered;
    };
    cv::Mat bgr;
    const auto looking = std::chrono::steady_clock::now();
    bool seen = in_step(bgr);
    while ((!seen || captures() < 2) && std::chrono::steady_clock::now() - looking < 60s) {
        refresh();
        seen = seen || in_step(bgr);
    }
    EXPECT_GT(captures(), 1);
    cv::imwrite(std::string(KORVANE_TEST_BINARY_DIR) + "/live_player_screen.png", bgr);
    EXPECT_TRUE(seen) << "no capture showed both cameras at the same source frame";
}

} // namespace
