// The render step on its own thread while another flips options, adds and removes a capture
// target, drives the core controller's gestures, prepares again, reads the view's state and
// finally destroys the view.

#include "support/qt_vulkan_main.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/PlayerViewUI.hpp"

#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace view_host_test;

struct counting_delegate_t : RendererDelegate {
    std::atomic<int> asked{0};
    bool prepareRendering(double, double) override { return ++asked % 2 == 0; }
};

class RenderStepRace : public qt_vulkan_test::graphics_test {};

TEST_F(RenderStepRace, RenderStepAgainstOptionsTargetsAndDestroy) {
    counting_delegate_t delegate;
    GLPlayerView::config_t config;
    config.renderer_delegate = &delegate;
    GLPlayerViewItem view(config);
    view.suspend();
    view.prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, false, std::nullopt);
    my_vulkan::helpers::offscreen_render_target_t capture(device(), VK_FORMAT_B8G8R8A8_UNORM, {32, 18}, false,
                                                          2);
    const auto target = capture.render_target();

    std::atomic<bool> stop{false};
    std::thread render([&] {
        double t = 0;
        while (!stop) {
            view.renderWithTimestamp(t);
            t += 1 / 60.0;
            // A display asks for frames at its rate; back to back, the render thread would keep
            // the view's lock to itself and starve the main thread's calls.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto& options = view.options();
        options.showRawVideo = i % 2 == 0;
        options.noClip = i % 3 == 0;
        options.autoFollowOverruled = i % 5 == 0;
        if (i % 20 == 0)
            view.addTarget(target);
        if (i % 20 == 10)
            view.removeTarget(target);
        if (const auto adapter = std::dynamic_pointer_cast<PlayerViewUI>(view.getCppViewUI())) {
            auto& ui = adapter->controller();
            ui.zoom_center_by(i % 2 == 0 ? 1.5f : 0.7f, true);
            if (i % 7 == 0) {
                ui.set_tap_mode(korvane::tap_mode_t::player_marker);
                ui.tap(korvane::coordinates::user_interface(float(i), 0.0f));
            }
            if (i % 11 == 0)
                ui.toggle_birdview();
            if (i % 13 == 0)
                ui.follow_item(korvane::coordinates::Field(float(i % 20), 0.0f));
            if (i % 17 == 0)
                ui.stop_following();
        }
        if (i % 60 == 59)
            view.prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, true,
                                 std::nullopt);
        (void)view.getPTZ();
        (void)view.isFadedOut();
        (void)view.isBirdviewVisible();
        (void)view.hasFieldCalibration();
    }
    view.removeTarget(target);
    view.destroy();
    stop = true;
    render.join();
    EXPECT_GT(delegate.asked.load(), 0);
    EXPECT_EQ(view.getCppView(), nullptr);
}

} // namespace
