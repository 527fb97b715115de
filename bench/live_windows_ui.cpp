// Nine live-stream windows at once, each over a real live player, drawn by the client's Vulkan scene
// graph on the software driver in an X server of its own, with their 0.5 s status updates running.
// The pictures come from the test site server's relay: one ffmpeg source of two 320 × 180 H.264
// cameras at 25 fps that the relay fans out to every window's connection, so that nine windows cost
// one encoder and each player decodes only its preview stream.
//   One run alternates phases over the same windows: the overlays (title band with its badges,
// the timing strip) shown or hidden, in turns of shown, hidden, hidden, shown. Per phase: the main
// thread's CPU time per second and the p99 gap between two consecutive frames of a window (frames
// as each window's render thread finishes them, all windows' gaps pooled). Both ratios, shown over
// hidden, of the medians over the phases of each kind; target for the gap <= 1.1.
//
//   bench_live_windows_ui [--phases N] [--seconds S]
//   (run it pinned to a few cores with taskset; set KORVANE_SCREENS_DIR for a grab of the screen)

#include "bench_support.hpp"

#include "app/Classes/CachedApi.hpp"
#include "desktop/Classes/LivestreamWindow.hpp"
#include "src/Classes/relay_live_player.hpp"
#include "src/Classes/session_fixture.hpp"
#include "src/Classes/split_relay_source.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_window.hpp"

#include "Classes/VulkanGraphics.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int window_count = 9;
const std::string stream_id = "6f1c2a3e-0000-4000-8000-0000000000f0";

struct options_t {
    int phases = 8;
    int seconds = 10;
};

options_t parse(int argc, char** argv) {
    options_t options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--phases"))
            options.phases = std::max(2, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds"))
            options.seconds = std::max(2, std::atoi(argv[i + 1]));
    }
    return options;
}

// The QML items of a window's content carry their object parents.
QQuickItem* find_item(QQuickView& window, const char* name) {
    return window.rootObject() ? window.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name))
                               : nullptr;
}

// Runs the event loop (sleeping while it waits) until the predicate holds or the time is up.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto end = bench::clock_type::now() + limit;
    QEventLoop loop;
    QTimer poll;
    poll.start(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate() || bench::clock_type::now() > end)
            loop.quit();
    });
    if (!predicate())
        loop.exec();
    return predicate();
}

void run_events_for(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The times a window's render thread finished its frames, taken by the main thread per phase.
struct frame_log_t {
    std::mutex mutex;
    std::vector<bench::clock_type::time_point> swaps;

    std::vector<bench::clock_type::time_point> take() {
        std::lock_guard lock(mutex);
        return std::exchange(swaps, {});
    }
};

struct phase_t {
    bool overlays = true;
    double main_ms_per_second = 0;
    double p99_gap_ms = 0;
    double median_gap_ms = 0;
    double frames_per_second = 0;
};

} // namespace

int main(int argc, char** argv) {
    const options_t options = parse(argc, argv);

    vulkan_test::xvfb_t xvfb("1600x900x24");
    xvfb.use();
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    korvane::test::scratch_dir_t dir;
    setenv("KORVANE_SETTINGS", (dir.path() / "process.conf").c_str(), 1);
    vulkan_test::keep_vulkan_libraries_loaded();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
    QGuiApplication application(argc, argv);

    VulkanGraphics::config_t graphics_config;
    graphics_config.device_name = vulkan_test::software_device;
    VulkanGraphics::start(graphics_config);

    auto& site = korvane::test::shared_site_server();
    site.reset();
    site.settings(R"({"any_encoding": true})");
    site.control("POST", "stream_relay/reset", "{}");
    korvane::test::script_split_view(site, korvane::test::fixture_view_id, true);
    korvane::test::start_split_source(site);

    int status = 0;
    {
        CachedApi::config_t api_config;
        const QString base = QString("http://127.0.0.1:%1").arg(site.port());
        api_config.context = {[] { return std::optional<QString>("token"); },
                              [base] { return std::optional(base); },
                              [] { return std::optional<QString>(); }};
        CachedApi api(api_config);
        auto settings = std::make_shared<platform::settings_store_t>(
            QString::fromStdString((dir.path() / "settings.ini").string()));
        platform::notification_center_t center;
        // One site subscription per player: a report reaches only the player it is for.
        std::deque<korvane::test::scripted_site_t> subscriptions;

        live_window_services_t services;
        services.queue = &platform::qt_main_queue_t::shared();
        services.settings = settings;
        services.center = &center;
        services.is_user_readonly = [] { return false; };
        services.cached_api = [&api] { return &api; };
        services.make_player = [&](const live_player_request_t& request) {
            return korvane::test::relay_live_player(request, subscriptions.emplace_back(), site.port(),
                                                    stream_id);
        };

        std::vector<std::shared_ptr<LivestreamWindow>> windows;
        std::vector<std::unique_ptr<frame_log_t>> logs;
        for (int i = 0; i < window_count; ++i) {
            LivestreamWindowRequest request;
            request.livestream_id = QUuid(QString::fromStdString(stream_id));
            request.livestream_friendly_name = QString("Court %1").arg(i + 1);
            request.view_id = QUuid(QString::fromStdString(korvane::test::fixture_view_id));
            request.recording_id = QUuid(QString::fromStdString(korvane::test::fixture_recording_id));
            auto window = make_live_window<LivestreamWindow>(services, request);
            window->setPosition(20 + (i % 3) * 520, 20 + (i / 3) * 295);
            auto& log = *logs.emplace_back(std::make_unique<frame_log_t>());
            QObject::connect(
                window.get(), &QQuickWindow::frameSwapped, window.get(),
                [&log] {
                    std::lock_guard lock(log.mutex);
                    log.swaps.push_back(bench::clock_type::now());
                },
                Qt::DirectConnection);
            windows.push_back(std::move(window));
        }

        // Every window playing with its figures: both badges good and the timing strip up.
        const auto all_up = [&] {
            for (const auto& window : windows) {
                QQuickItem* network = find_item(*window, "StreamHealthIndicatorNetwork");
                if (!window->has_player() || !network ||
                    network->property("accessibleValue").toString() != "Good" ||
                    !find_item(*window, "LiveTimingOverlay"))
                    return false;
            }
            return true;
        };
        if (!wait_for(all_up, 120s)) {
            std::fprintf(stderr, "not every window showed its picture, health and timing\n");
            status = 1;
        }

        const auto show_overlays = [&](bool shown) {
            for (const auto& window : windows)
                for (const char* name : {"LivePlayerTitleBar", "LiveTimingOverlay"})
                    if (QQuickItem* item = find_item(*window, name))
                        item->setVisible(shown);
        };

        std::vector<phase_t> phases;
        for (int n = 0; status == 0 && n < options.phases; ++n) {
            phase_t phase;
            // Shown, hidden, hidden, shown, and again: a drift of the machine's load over the run
            // weighs on both sides alike.
            phase.overlays = n % 4 == 0 || n % 4 == 3;
            show_overlays(phase.overlays);
            // The windows' frames after the switch settle before the phase counts.
            run_events_for(1s);
            for (auto& log : logs)
                log->take();
            const auto start = bench::clock_type::now();
            const double cpu_start = bench::thread_cpu_seconds();
            run_events_for(std::chrono::seconds(options.seconds));
            const double cpu = bench::thread_cpu_seconds() - cpu_start;
            const double wall = bench::seconds_since(start);
            std::vector<double> gaps;
            std::size_t frames = 0;
            for (auto& log : logs) {
                const auto swaps = log->take();
                frames += swaps.size();
                for (std::size_t i = 1; i < swaps.size(); ++i)
                    gaps.push_back(
                        std::chrono::duration<double, std::milli>(swaps[i] - swaps[i - 1]).count());
            }
            phase.main_ms_per_second = cpu * 1e3 / wall;
            phase.p99_gap_ms = bench::percentile(gaps, 0.99);
            phase.median_gap_ms = bench::percentile(gaps, 0.5);
            phase.frames_per_second = double(frames) / wall / window_count;
            std::printf(
                "phase %d, overlays %s: main thread %.1f ms/s, frame gap p99 %.1f ms (median %.1f ms), "
                "%.1f frames/s a window\n",
                n, phase.overlays ? "shown " : "hidden", phase.main_ms_per_second, phase.p99_gap_ms,
                phase.median_gap_ms, phase.frames_per_second);
            std::fflush(stdout);
            phases.push_back(phase);
        }

        if (!phases.empty()) {
            if (const char* screens = std::getenv("KORVANE_SCREENS_DIR")) {
                show_overlays(true);
                run_events_for(1s);
                QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(screens) +
                                                                     "/live-windows-ui.png");
            }
            // Medians of the phases of each kind: one phase that other work on the machine held up
            // does not decide the ratio.
            std::vector<double> main_times[2], gaps[2];
            for (const auto& phase : phases) {
                const int k = phase.overlays ? 0 : 1;
                main_times[k].push_back(phase.main_ms_per_second);
                gaps[k].push_back(phase.p99_gap_ms);
            }
            double main[2], gap[2];
            for (int k = 0; k < 2; ++k) {
                main[k] = bench::percentile(main_times[k], 0.5);
                gap[k] = bench::percentile(gaps[k], 0.5);
            }
            std::printf("%d windows, %d s phases, %zu cores: main thread %.1f ms/s shown, %.1f ms/s hidden\n",
                        window_count, options.seconds, bench::allowed_cores(), main[0], main[1]);
            std::printf("main thread time, shown over hidden: %.2f\n", main[0] / main[1]);
            std::printf("p99 frame gap, shown over hidden: %.2f (%.1f ms against %.1f ms; target <= 1.1)\n",
                        gap[0] / gap[1], gap[0], gap[1]);
        }

        for (const auto& window : windows)
            window->close();
        windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (auto* graphics = VulkanGraphics::shared()) {
            std::lock_guard lock(graphics->device().graphics_queue());
            graphics->device().wait_idle();
        }
    }
    site.control("POST", "stream_relay/reset", "{}");
    VulkanGraphics::stop();
    return status;
}
