// What the open session's model costs the main thread while a session plays: a session player
// whose view refreshes it at 60 Hz from a display-link thread of its own, over a scripted clock,
// for 10 s. Counted in the same run: the display refreshes, the main-thread posts that reach the
// model (queued observations), and the model's timing writes. Printed: posts per refresh, and
// timing writes per second (goal: about 10, not the refresh rate).
//
//   bench_session_model_hops [seconds]

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/app_fakes.hpp"

#include "src/Classes/scripted_player.hpp"

#include "bench_support.hpp"
#include "paced_view.hpp"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace schemas = korvane::schemas;
using bench::paced_view_t;

// The application's main queue, counting what is handed to it.
class counting_queue_t final : public platform::main_queue_t {
public:
    // Atomic because async() may be called off the main thread while main() reads the count.
    std::atomic<long> posts{0};
    void async(task_t task) override {
        ++posts;
        _queue.async(std::move(task));
    }
    // Timers pass straight through uncounted, so the figure holds only work handed over by
    // async().
    scheduled_t after(duration_t delay, task_t task) override { return _queue.after(delay, std::move(task)); }
    scheduled_t every(duration_t interval, task_t task) override {
        return _queue.every(interval, std::move(task));
    }
    clock_t::time_point now() const override { return _queue.now(); }

private:
    platform::main_queue_t& _queue = platform::qt_main_queue_t::shared();
};

// The smallest recording the model can open with a view: one stream, and a view that refers to it
// by the name "cam0", so the two strings must match. The ids are constant, so separate calls
// describe the same recording.
schemas::local_recording_t one_view_recording(float duration) {
    schemas::local_recording_t recording;
    recording.id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000b1");
    recording.name = "hops";
    recording.duration_seconds = duration;
    schemas::recording_t::stream_t stream;
    stream.name = "cam0";
    stream.width = 1920;
    stream.height = 1080;
    stream.offset_seconds = 0;
    recording.video_streams = {stream};
    schemas::recording_t::view_t view;
    view.id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000b2");
    view.name = "panorama";
    view.streams = {"cam0"};
    view.cameras.emplace_back();
    view.cameras.back().width = 1920;
    view.cameras.back().height = 1080;
    recording.views = {view};
    return recording;
}

} // namespace

// Goes through the store's own path to an open session: a site is delivered, its server answers,
// and a dashboard request leads to the fetch and then to make_player. Only then does the counting
// start, as differences from counts taken at that moment.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    QCoreApplication application(argc, argv);
    const auto folder = bench::scratch_folder("session_model_hops");

    platform::notification_center_t center;
    auto sites = std::make_shared<korvane::test::fake_sites_t>();
    // The queue, notification center, refresh counter and output stream are declared before the
    // store that is given them, so they are destroyed after it.
    counting_queue_t queue;
    DataStore::config_t config;
    config.queue = &queue;
    config.center = &center;
    config.settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((folder / "settings.conf").string()));
    config.sites = sites;
    std::atomic<long> refreshes{0};
    Player* player = nullptr;
    // Assigning `player` here is what ends the wait loop further down. The nested factories swap
    // in the paced view and the scripted replayer, and leave the session player and model as the
    // real classes.
    config.make_player = [&](DataStore& store, const Recording& recording, float start) -> PlayerModel* {
        Player::config_t player_config;
        player_config.make_session_player = [&](QRectF frame, const Recording& recording, float) {
            SessionPlayer::config_t session;
            session.view_factory = [&](GLPlayerView::config_t view) -> std::unique_ptr<GLPlayerView> {
                return std::make_unique<paced_view_t>(std::move(view), refreshes);
            };
            // The sources' video is replaced by a scripted stream, while the scrubber still
            // follows the session's own time source. Tracking, colour calibration, offset and
            // duration pass through as they came.
            session.replayer_factory = [](SessionPlayer::replayer_sources_t sources, GLPlayerView&) {
                auto script = std::make_shared<bridge_test::script_t>();
                sources.video_providers = {bridge_test::video_stream(0, 600).provider()};
                return std::make_unique<Replayer>(
                    bridge_test::scripted_scrubber(script, sources.time), std::move(sources.video_providers),
                    std::move(sources.tracking_providers), std::move(sources.color_calibration_provider),
                    sources.max_offset, sources.duration);
            };
            return std::make_unique<SessionPlayer>(std::move(session), frame, recording.schema(),
                                                   std::nullopt, SessionPlayer::subscription_factory_t());
        };
        return player = new Player(store, recording, start, std::move(player_config));
    };
    // Completes at once, before returning, with the in-memory recording whatever ids are asked
    // for. The returned function does nothing.
    config.fetch_recording = [](const std::optional<QUuid>&, const std::optional<QUuid>&,
                                Recording::completion_t completion) {
        completion(Recording::recordingWithSchema(one_view_recording(600)), std::nullopt);
        return std::function<void()>([] {});
    };
    // Collects the store's output, so that it does not mix with the printed results.
    std::ostringstream lines;
    config.out = &lines;
    DataStore store(config);

    // A site entered with a server, then the page's request.
    store.on_sites_received({QVariantMap{{"id", "5a17e000-0000-4000-8000-0000000000b0"},
                                         {"name", "Bench"},
                                         {"hostname", ""},
                                         {"local_address", "http://127.0.0.1:1"},
                                         {"remote_address", "http://127.0.0.1:1"}}});
    // The first subscription is answered only after the site has been delivered; the events are
    // then run so that work queued by the answer happens before the request.
    sites->subscriptions.at(0)->answer(QString(""));
    QCoreApplication::processEvents();
    // The requested id is taken from the same builder the fetch uses, so the request and the
    // recording it gets agree.
    store.load_recording_from_dashboard(
        {{"recordingId", QString::fromStdString(std::string(one_view_recording(600).id))}, {"seconds", 0}});
    while (!player)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    player->set_view(player->get_views().at(0));
    // Playback may already have started by itself, so play() is called only when it has not.
    if (!player->session_player()->is_playing())
        player->session_player()->play();

    // Opening the session posts work too. Taking the baselines and connecting the signal only now
    // keeps that out of the figures.
    const long posts_before = queue.posts;
    long timing_writes = 0;
    QObject::connect(player, &Player::timingChanged, [&] { ++timing_writes; });
    const long refreshes_before = refreshes;
    const auto start = bench::clock_type::now();
    // Qt's queued work runs on this thread only while events are processed, so this loop stands in
    // for the application's event loop. A pass may overrun the limit, which is why the rates
    // divide by the measured time and not by the requested one.
    while (bench::seconds_since(start) < seconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = bench::seconds_since(start);
    const long refreshed = refreshes - refreshes_before;
    const float position = player->timing().position;
    const long posts = queue.posts - posts_before;
    // Called after the counts and the position have been read, so shutting down adds nothing to
    // them.
    store.terminate_app();

    std::printf(
        "%.1f s of playback to %.1f s of recording time: %ld display refreshes (%.1f/s), %ld main-thread "
        "posts (%.1f/s), %ld timing writes (%.1f/s)\n",
        elapsed, position, refreshed, refreshed / elapsed, posts, posts / elapsed, timing_writes,
        timing_writes / elapsed);
    // Prints 0 when nothing was refreshed, to avoid dividing by zero. With 600 refreshes in 10 s
    // and 100 timing writes, the line below gives 0.167 per refresh and 10.0 a second.
    std::printf("posts per refresh: %.2f\n", refreshed ? double(posts) / double(refreshed) : 0.0);
    std::printf("timing writes per refresh: %.3f (goal about 10 a second: %.1f)\n",
                refreshed ? double(timing_writes) / double(refreshed) : 0.0, timing_writes / elapsed);
    std::filesystem::remove_all(folder);
    return 0;
}
