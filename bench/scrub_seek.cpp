// What a scrub costs the user: the demo site served on loopback, its recording open in the open
// session's model over the bridge's session player with its real clock and decoders, and a drag
// of 120 pointer events a second for 5 s through the scrub slider's model (one playFrom each).
// Against it, in the same run, one direct playFrom to the drag's final time from elsewhere. Each
// is timed from its last call to the first picture the view is handed at that time (within half a
// frame), with the process's CPU time and its peak resident size over the phase.
//
//   bench_scrub_seek [DEMO_SITE_DIR]     (default: the build's short demo site)

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/app_fakes.hpp"
#include "app/Views/Player/Controls/SliderViewModel.hpp"

#include "bench_support.hpp"
#include "paced_view.hpp"
#include "support/demo_site.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench::clock_type;
namespace schemas = korvane::schemas;

constexpr int events_per_second = 120;
constexpr int drag_events = 5 * events_per_second;
constexpr double slider_width = 1200;
constexpr double knob_width = 20;

double ms(clock_type::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Where the drag's pointer is along the travel (0 to 1) at t of its 5 s: three strokes, the last
// cut before it settles, so that the pointer still moves at the last event.
double drag_fraction(double t) {
    const auto ease = [](double v) { return (1 - std::cos(std::numbers::pi * v)) / 2; };
    if (t < 1.5)
        return 0.2 + 0.6 * ease(t / 1.5);
    if (t < 3.0)
        return 0.8 - 0.45 * ease((t - 1.5) / 1.5);
    return 0.35 + 0.45 * ease(0.8 * (t - 3.0) / 2.0);
}

// A picture set the view was handed: when, and the recording time it shows.
struct drawn_t {
    clock_type::time_point at;
    double seconds = 0;
};

// A paced view over the bench's device that keeps the time of every complete picture set it is
// handed, in a log made before playback so that its refreshes allocate nothing.
class drawn_log_view_t : public bench::paced_view_t {
public:
    static constexpr std::size_t capacity = 1 << 16;

    drawn_log_view_t(config_t config, std::atomic<long>& refreshes, my_vulkan::device_t& device)
        : paced_view_t(std::move(config), refreshes), _device(device),
          _drawn(std::make_unique<drawn_t[]>(capacity)) {}

    my_vulkan::device_t& device() override { return _device; }
    bool consumeVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                      const std::optional<schemas::color_calibration_t>&) override {
        const bool pictures =
            !frames.empty() && std::all_of(frames.begin(), frames.end(), [](const auto& entry) {
                return std::holds_alternative<korvane::frame_ptr_t<VkDescriptorImageInfo>>(entry);
            });
        const std::size_t n = _count.load(std::memory_order_relaxed);
        if (pictures && n < capacity) {
            _drawn[n] = {clock_type::now(), double(time.count()) / 90000};
            _count.store(n + 1, std::memory_order_release);
        }
        return true;
    }
    void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>&,
                                  const std::vector<TrackedItem>&) override {}

    std::size_t drawn_count() const { return _count.load(std::memory_order_acquire); }
    // The first set at `target` (within `tolerance`) handed over at `from` or later.
    std::optional<drawn_t> first_at(double target, double tolerance, clock_type::time_point from) const {
        const std::size_t n = drawn_count();
        for (std::size_t i = 0; i < n; ++i)
            if (_drawn[i].at >= from && std::abs(_drawn[i].seconds - target) <= tolerance)
                return _drawn[i];
        return std::nullopt;
    }
    std::size_t drawn_between(clock_type::time_point from, clock_type::time_point to) const {
        const std::size_t n = drawn_count();
        return std::size_t(std::count_if(&_drawn[0], &_drawn[n],
                                         [&](const drawn_t& d) { return d.at >= from && d.at <= to; }));
    }

private:
    my_vulkan::device_t& _device;
    std::unique_ptr<drawn_t[]> _drawn;
    std::atomic<std::size_t> _count{0};
};

// Runs the application's events until `done` holds; false when `limit` passed first.
bool run_until(const std::function<bool()>& done, clock_type::duration limit) {
    const auto end = clock_type::now() + limit;
    while (!done()) {
        if (clock_type::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

void run_events_until(clock_type::time_point when) {
    while (clock_type::now() < when) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::min<clock_type::duration>(200us, when - clock_type::now()));
    }
}

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return nlohmann::json::parse(in);
}

// A phase's figures: from its last call to the first picture at its target.
struct phase_t {
    std::optional<double> latency_ms;
    double cpu_seconds = 0;
    double wall_seconds = 0;
    double peak_mb = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::filesystem::path site =
        argc > 1 ? std::filesystem::path(argv[1]) : korvane::test::short_demo_site();
    const std::string recording_id = read_json(site / "demo.json").at("recording_id");
    const auto manifest = read_json(site / "api/v2/recordings" / (recording_id + ".json"))
                              .at("json")
                              .get<schemas::local_recording_t>();
    if (manifest.views.empty() || manifest.views.front().streams.empty()) {
        std::fprintf(stderr, "the demo recording has no view with streams\n");
        return 1;
    }
    const auto& shown = manifest.views.front();
    const float fps = manifest.get_video_stream(shown.streams.front()).fps.value_or(25.0f);
    const double tolerance = 0.5 / fps + 1.0 / 90000;

    const auto folder = bench::scratch_folder("bench_scrub_seek");
    bench::gpu_t gpu("bench_scrub_seek");
    korvane::test::site_server_t server({site.string(), false, true});

    platform::notification_center_t center;
    DataStore::config_t config;
    config.center = &center;
    config.settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((folder / "settings.conf").string()));
    config.sites = std::make_shared<korvane::test::fake_sites_t>();
    std::ostringstream lines;
    config.out = &lines;
    // Before the state, which owns the view that counts into it.
    std::atomic<long> refreshes{0};
    drawn_log_view_t* view = nullptr;
    DataStore store(config);

    Player::config_t player_config;
    player_config.make_session_player = [&](QRectF frame, const Recording& recording, float) {
        SessionPlayer::config_t session;
        session.view_factory = [&](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
            auto made = std::make_unique<drawn_log_view_t>(std::move(view_config), refreshes, gpu.device);
            view = made.get();
            return made;
        };
        return std::make_unique<SessionPlayer>(std::move(session), frame, recording.schema(), std::nullopt,
                                               SessionPlayer::subscription_factory_t());
    };
    // The state's recording is the one its session's model lists the views of.
    const Recording recording = Recording::recordingWithSchema(manifest);
    store.set_recording(recording);
    auto* player = new Player(store, recording, 0, std::move(player_config), &store);
    store.set_player(player);
    SessionPlayer& session = *player->session_player();
    session.connect(korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                             std::to_string(server.port())));

    // The model chooses the view once the playlists are in, and the clock plays from the start.
    const bool playing = run_until(
        [&] {
            player->update_timing();
            return player->playlists_loaded() && player->timing().duration > 0 && view->drawn_count() > 0;
        },
        120s);
    if (!playing) {
        std::fprintf(stderr, "the session showed no picture\n%s", lines.str().c_str());
        return 1;
    }
    run_events_until(clock_type::now() + 1s);

    SliderViewModel slider;
    slider.set_data_store(&store);
    slider.set_width(slider_width);
    slider.set_height(knob_width);
    const double travel = slider_width - knob_width;
    const auto pointer_x = [&](int i) {
        return std::round(knob_width / 2 + travel * drag_fraction(double(i) / events_per_second));
    };
    std::vector<double> targets;
    targets.reserve(drag_events);

    // The drag, each event at its due time with the application's events run in between.
    bench::reset_peak_resident();
    const double press_x = pointer_x(0);
    const auto drag_start = clock_type::now();
    const double drag_cpu = bench::process_cpu_seconds();
    clock_type::time_point last_event{};
    double last_event_cpu = 0;
    for (int i = 0; i < drag_events; ++i) {
        run_events_until(drag_start + std::chrono::duration_cast<clock_type::duration>(
                                          std::chrono::duration<double>(double(i) / events_per_second)));
        if (i == drag_events - 1) {
            last_event = clock_type::now();
            last_event_cpu = bench::process_cpu_seconds();
        }
        slider.drag_changed(press_x, pointer_x(i) - press_x);
        targets.push_back(slider.value());
    }
    // The model seeks at every change once it has a session and travel.
    const std::size_t issued = slider.is_sliding() ? targets.size() : 0;
    slider.drag_ended();
    const double target = targets.back();
    std::optional<drawn_t> hit;
    run_until([&] { return (hit = view->first_at(target, tolerance, last_event)).has_value(); }, 30s);
    phase_t drag;
    drag.cpu_seconds = bench::process_cpu_seconds() - drag_cpu;
    drag.wall_seconds = bench::seconds_since(drag_start);
    drag.peak_mb = bench::status_mb("VmHWM:");
    const double tail_cpu = bench::process_cpu_seconds() - last_event_cpu;
    if (hit)
        drag.latency_ms = ms(hit->at - last_event);
    const std::size_t drawn_in_drag = view->drawn_between(drag_start, last_event);
    const double previous_gap_frames = std::abs(targets[targets.size() - 2] - target) * fps;

    // Elsewhere first, and played on, so that the direct seek finds nothing of the drag's.
    session.playFrom(float(targets.front()));
    const auto away = clock_type::now();
    run_until([&] { return view->first_at(targets.front(), tolerance, away).has_value(); }, 30s);
    run_events_until(clock_type::now() + 1s);

    bench::reset_peak_resident();
    const double direct_cpu = bench::process_cpu_seconds();
    const auto direct_start = clock_type::now();
    session.playFrom(float(target));
    hit.reset();
    run_until([&] { return (hit = view->first_at(target, tolerance, direct_start)).has_value(); }, 30s);
    phase_t direct;
    direct.cpu_seconds = bench::process_cpu_seconds() - direct_cpu;
    direct.wall_seconds = bench::seconds_since(direct_start);
    direct.peak_mb = bench::status_mb("VmHWM:");
    if (hit)
        direct.latency_ms = ms(hit->at - direct_start);

    std::vector<double> distinct = targets;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::printf(
        "%s: %.0f s recording, view \"%s\" of %zu streams at %.0f fps, slider %.0f px, knob %.0f px\n",
        site.string().c_str(), double(player->timing().duration), shown.name.c_str(), shown.streams.size(),
        double(fps), slider_width, knob_width);
    std::printf(
        "drag: %d events over %.2f s (%d/s), %zu seeks issued (playFrom) to %zu distinct times, final "
        "target %.3f s, the event before it %.2f frames away; %zu picture sets drawn during the drag\n",
        drag_events, ms(last_event - drag_start) / 1000, events_per_second, issued, distinct.size(), target,
        previous_gap_frames, drawn_in_drag);
    const auto latency = [](const phase_t& phase) {
        char text[32] = "never (30 s)";
        if (phase.latency_ms)
            std::snprintf(text, sizeof text, "%.1f ms", *phase.latency_ms);
        return std::string(text);
    };
    std::printf("drag:   last event to first picture at the target %s; cpu %.2f s over %.2f s (%.2f s after "
                "the last event); peak rss %.0f MB\n",
                latency(drag).c_str(), drag.cpu_seconds, drag.wall_seconds, tail_cpu, drag.peak_mb);
    std::printf("direct: playFrom to first picture at the target %s; 1 seek issued; cpu %.2f s over %.2f s; "
                "peak rss %.0f MB\n",
                latency(direct).c_str(), direct.cpu_seconds, direct.wall_seconds, direct.peak_mb);
    if (drag.latency_ms && direct.latency_ms && *direct.latency_ms > 0)
        std::printf("ratio %.2f (drag latency / direct latency, target <= 1.5)\n",
                    *drag.latency_ms / *direct.latency_ms);
    std::printf("display refreshes: %ld\n", refreshes.load());

    store.terminate_app();
    std::filesystem::remove_all(folder);
    return drag.latency_ms && direct.latency_ms ? 0 : 1;
}
