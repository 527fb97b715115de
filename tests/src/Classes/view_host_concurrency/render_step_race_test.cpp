// The render step on its own thread while another flips options, adds and removes a capture
// target, drives the core controller's gestures, prepares again, reads the view's state and
// finally destroys the view; and two views drawing on render threads of their own while another
// thread uploads pictures to the same device, as decoders do.

#include "support/qt_vulkan_test.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/PlayerViewUI.hpp"

#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Hands its view the newest uploaded picture at every refresh, on the view's render thread.
struct uploaded_pictures_t : RendererDelegate {
    GLPlayerViewItem* view = nullptr;
    std::mutex mutex;
    korvane::frame_ptr_t<VkDescriptorImageInfo> newest;
    std::atomic<int> shown{0};
    bool prepareRendering(double, double) override {
        korvane::frame_ptr_t<VkDescriptorImageInfo> picture;
        {
            std::lock_guard lock(mutex);
            picture = newest;
        }
        if (picture && view->consumeVideo({picture}, korvane::time_point_t::from_seconds(1.0), std::nullopt))
            ++shown;
        return true;
    }
};

// Two views drawing into their capture targets, each on a render thread of its own as two
// windows' views do, while another thread uploads their pictures as decoders do: all submit on the
// device's one queue, and validation names any two submissions that are not held apart.
TEST_F(RenderStepRace, TwoViewsDrawWhileUploadsSubmit) {
    constexpr int count = 2;
    std::vector<std::unique_ptr<uploaded_pictures_t>> delegates;
    std::vector<std::unique_ptr<GLPlayerViewItem>> views;
    std::vector<std::unique_ptr<my_vulkan::helpers::offscreen_render_target_t>> captures;
    for (int v = 0; v < count; ++v) {
        delegates.push_back(std::make_unique<uploaded_pictures_t>());
        GLPlayerView::config_t config;
        config.renderer_delegate = delegates.back().get();
        views.push_back(std::make_unique<GLPlayerViewItem>(config));
        delegates.back()->view = views.back().get();
        views.back()->suspend();
        views.back()->prepareWithView(demo_view(false), std::nullopt, korvane::field_type_t::soccer, false,
                                      std::nullopt);
        captures.push_back(std::make_unique<my_vulkan::helpers::offscreen_render_target_t>(
            device(), VK_FORMAT_R8G8B8A8_UNORM, VkExtent2D{64, 36}, false, 2));
        views.back()->addTarget(captures.back()->render_target());
    }

    std::atomic<bool> stop{false};
    std::atomic<int> uploads{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        my_vulkan::command_pool_t pool(device().get(), device().transfer_queue());
        for (std::uint8_t grey = 0; !stop; ++grey) {
            const auto picture = std::make_shared<grey_frame_t>(device(), pool, grey);
            for (auto& delegate : delegates) {
                std::lock_guard lock(delegate->mutex);
                delegate->newest = picture;
            }
            ++uploads;
        }
    });
    for (auto& view : views)
        threads.emplace_back([&stop, view = view.get()] {
            for (double t = 0; !stop; t += 1 / 60.0)
                view->renderWithTimestamp(t);
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto enough = [&] {
        return uploads > 30 && std::all_of(delegates.begin(), delegates.end(),
                                           [](const auto& delegate) { return delegate->shown > 30; });
    };
    while (!enough() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool drawn = enough();
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(drawn) << "uploads " << uploads << ", shown " << delegates[0]->shown << " and "
                       << delegates[1]->shown;
    for (int v = 0; v < count; ++v) {
        views[v]->removeTarget(captures[v]->render_target());
        views[v]->destroy();
    }
    // The last draws may still read the targets.
    device().wait_idle();
}

} // namespace
