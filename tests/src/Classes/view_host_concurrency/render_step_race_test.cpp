// The render step on its own thread while another flips options, adds and removes a capture
// target, reads the view's state and finally destroys the view.

#include "support/qt_vulkan_main.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"

#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
    controllers_t controllers;
    GLPlayerView::config_t config;
    config.renderer_delegate = &delegate;
    GLPlayerViewItem view(config, controllers.factory());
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
        (void)view.getPTZ();
        (void)view.isFadedOut();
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
