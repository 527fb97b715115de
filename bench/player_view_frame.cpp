// The player view host's frame path at 1920 × 1080 on the software driver, in a window of an X
// server of its own: the render step draws the demo site's panorama into the item's RGBA8 image,
// the texture node shows it and the window finishes its frame. Against it, in the same run, the
// core view's draw of the same frame sets into an offscreen target alone. Both in process CPU
// time per frame (the window's render thread, the driver's threads and the main thread alike).
//
// Also the window's frame alone, showing the last picture again without a draw.
//
//   bench_player_view_frame [frames] [rounds]

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/RendererDelegate.hpp"
#include "Classes/VulkanGraphics.hpp"

#include "my_vulkan/commands.hpp"
#include "renderer/offscreen_target.hpp"
#include "renderer/view.hpp"
#include "renderer_bench.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_window.hpp"
#include "transforms/load_perspective.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int width = 1920, height = 1080;
constexpr VkExtent2D camera_size{1280, 720};

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

class picture_frame_t : public korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    explicit picture_frame_t(const my_vulkan::helpers::texture_image_t& picture)
        : generic_scrubber_frame_t({0, 1500, 90000}, {}), _picture(picture) {}
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override {
        korvane::generic_color_texture_info_t<VkDescriptorImageInfo> info;
        info.main_texture = _picture.descriptor();
        info.main_extent = {camera_size.width, camera_size.height};
        return info;
    }

private:
    const my_vulkan::helpers::texture_image_t& _picture;
};

// Hands the view the same frame set at every refresh, as a player does from its render answer;
// not ready, the window shows the last picture again without a draw.
struct feeding_delegate_t : RendererDelegate {
    GLPlayerViewItem* view = nullptr;
    NewScrubber::frames_type frames;
    bool ready = true;
    bool prepareRendering(double timestamp, double) override {
        return ready &&
               view->consumeVideo(frames, korvane::time_point_t::from_seconds(timestamp), std::nullopt);
    }
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    vulkan_test::xvfb_t xvfb("1920x1080x24");
    xvfb.use();
    vulkan_test::keep_vulkan_libraries_loaded();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
    QGuiApplication application(argc, argv);

    VulkanGraphics::config_t config;
    config.device_name = vulkan_test::software_device;
    auto& graphics = VulkanGraphics::start(config);
    auto& device = graphics.device();
    {
        my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
        const auto schema = view_host_test::demo_view(true);
        std::vector<std::unique_ptr<my_vulkan::helpers::texture_image_t>> pictures;

        feeding_delegate_t delegate;
        GLPlayerView::config_t view_config;
        view_config.renderer_delegate = &delegate;
        auto window = std::make_unique<QQuickWindow>();
        graphics.adopt(*window);
        window->resize(width, height);
        auto item = std::make_unique<GLPlayerViewItem>(view_config, PlayerViewController::factory_t{});
        delegate.view = item.get();
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(width, height));
        item->suspend();
        item->prepareWithView(schema, std::nullopt, korvane::field_type_t::soccer, false, std::nullopt);
        const std::size_t cameras = item->getCppView()->calibrated_view.transform().read(
            [](const Coordinates::PlayerViewTransform& t) { return t.camera_count(); });
        for (std::size_t i = 0; i < cameras; ++i) {
            pictures.push_back(bench::camera_picture(device, pool, camera_size, int(i)));
            delegate.frames.emplace_back(korvane::frame_ptr_t<VkDescriptorImageInfo>(
                std::make_shared<picture_frame_t>(*pictures.back())));
        }

        // Frames counted on the render thread as the window finishes them; the main thread
        // sleeps in its event loop meanwhile.
        std::atomic<int> swapped{0};
        std::atomic<int> wanted{0};
        std::atomic<double> cpu_at_start{0}, cpu_at_end{0};
        QEventLoop loop;
        QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, window.get(),
            [&] {
                const int n = ++swapped;
                if (n == 1)
                    cpu_at_start = cpu_ms();
                if (n == wanted) {
                    cpu_at_end = cpu_ms();
                    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
                }
            },
            Qt::DirectConnection);
        QTimer stalled;
        stalled.setSingleShot(true);
        QObject::connect(&stalled, &QTimer::timeout, [&] {
            std::fprintf(stderr, "the window stopped after %d frames\n", swapped.load());
            std::exit(1);
        });
        // Timed from the first frame shown to the last; none once the item is suspended.
        const auto window_frames = [&](int count) {
            swapped = 0;
            wanted = count + 1;
            item->resume();
            stalled.start(120000);
            loop.exec();
            stalled.stop();
            item->suspend();
            // Frames already asked for come and go before the reference runs.
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            return (cpu_at_end - cpu_at_start) / count;
        };
        window->show();
        window_frames(30);
        if (!item->hasFrame()) {
            std::fprintf(stderr, "the view drew no frame set\n");
            return 1;
        }

        // The same scene as the item last drew it, in a core view of its own with one offscreen target.
        const auto& drawn = *item->getCppView();
        auto reference = std::make_unique<korvane::view_t>(
            drawn.calibrated_view.transform().read([](const auto& t) { return t; }),
            korvane::vulkan::render_context_t{{0, true, device}, VK_FORMAT_R8G8B8A8_UNORM},
            std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(device));
        const auto drawing_options = drawn.drawing_options.read([](const auto& o) { return o; });
        reference->drawing_options([&](korvane::view_drawing_options_t& o) { o = drawing_options; });
        std::unique_ptr<korvane::offscreen_target_vulkan_t> offscreen;
        reference->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
            offscreen = std::make_unique<korvane::offscreen_target_vulkan_t>(backend, width, height);
            offscreen->set_enabled(true);
        });
        const auto offscreen_frames = [&](int count) {
            auto& queue = device.graphics_queue();
            std::lock_guard lock(queue);
            device.wait_idle();
            const double start = cpu_ms();
            for (int i = 0; i < count; ++i) {
                std::vector<korvane::view_t::texture_reference_t> textures;
                for (const auto& frame : delegate.frames)
                    textures.push_back(
                        std::get<korvane::frame_ptr_t<VkDescriptorImageInfo>>(frame)->texture());
                reference->set_textures(std::move(textures));
                reference->draw(false);
            }
            device.wait_idle();
            return (cpu_ms() - start) / count;
        };
        offscreen_frames(10);

        std::printf("%dx%d, %zu cameras of %ux%u, %d frames a round\n", width, height, cameras,
                    camera_size.width, camera_size.height, frames);
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            const double host = window_frames(frames);
            const double alone = offscreen_frames(frames);
            delegate.ready = false;
            const double window_only = window_frames(frames);
            delegate.ready = true;
            ratios.push_back(host / alone);
            std::printf("round %d: host frame %.1f ms CPU, offscreen draw %.1f ms CPU, ratio %.2f; "
                        "the window's frame without a draw %.1f ms CPU\n",
                        round, host, alone, host / alone, window_only);
        }
        std::printf("host frame over offscreen draw (CPU, median of %d): %.2f (target <= 1.25)\n", rounds,
                    bench::median(ratios));

        reference->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
            offscreen->remove(backend);
        });
        {
            std::lock_guard lock(device.graphics_queue());
            device.wait_idle();
        }
        reference.reset();
        item.reset();
        window.reset();
        delegate.frames.clear();
        pictures.clear();
    }
    VulkanGraphics::stop();
    return 0;
}
