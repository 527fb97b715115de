// The session player's server, clock and follow state across its threads: the site's reports
// arrive on their own thread while the main thread switches views and follows items and a
// stand-in display link refreshes.

#include "Classes/SessionPlayer.hpp"

#include "src/Classes/audio_streams.hpp"
#include "src/Classes/linked_player_view.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fakes.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using korvane::test::linked_view_t;
using korvane::test::loopback_server;

// The scheduler decides how the three threads interleave, so the assertions cover only what holds
// in every order: a server that is present has a host, and one is left after the last report.
TEST(SessionPlayerThreads, ReportsSwitchesAndRefreshesMeetOnlyThroughTheirLocks) {
    korvane::test::player_views_t views;
    korvane::test::player_clocks_t clocks;
    // Set before clocks.factory() is called, because the factory copies this value into its lambda
    // and would not see a later change.
    clocks.available = 60;
    korvane::test::scripted_site_t site;
    auto manifest = korvane::test::fixture_manifest();
    manifest.duration_seconds = 100;
    // A second view with an id of its own gives setViewIndex(i % 2) below two indexes to switch
    // between.
    manifest.views.push_back(manifest.views.at(0));
    manifest.views.back().id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000003");
    auto player = std::make_unique<SessionPlayer>(views.config(nullptr, clocks.factory()), QRectF(), manifest,
                                                  std::nullopt, site.factory());
    player->setViewIndex(0, false, false);

    std::atomic<bool> done{false};
    std::thread reports([&] {
        // Loopback addresses where nothing answers: every other report is a new server.
        for (int i = 0; i < 40 && !done; ++i) {
            // Over four rounds the remote flag runs true, true, false, false while the host
            // alternates between IPv6 and IPv4, so two consecutive servers always differ in at
            // least the host.
            site.report(loopback_server(1, i % 4 < 2, i % 2 ? "127.0.0.1" : "[::1]"));
            // Withdraws the server in rounds 0, 5, ... 35. The last round, 39, is not among them,
            // so a complete run ends with a server in place.
            if (i % 5 == 0)
                site.report(std::nullopt);
        }
    });
    std::thread refresh([&] {
        double time = 0;
        while (!done) {
            time += 0.05;
            player->prepareRendering(time, 0.05);
            // Asked once and kept in a local, since a second call might find that a report has
            // withdrawn the server in between.
            if (auto server = player->currentServer()) {
                EXPECT_FALSE(server->host.empty());
            }
            player->usesRemoteUrl();
            player->getValidItemsToFollow();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // front() on an empty vector is undefined, so a manifest without tracking streams gets a
    // default one.
    const Track track(manifest.tracking_streams.empty() ? korvane::schemas::recording_t::tracking_stream_t{}
                                                        : manifest.tracking_streams.front());
    // The deselection falls on rounds 0, 3, ... 18, so it follows selections made with either
    // value of the flag: true in round 0, false in round 3.
    for (int i = 0; i < 20; ++i) {
        player->setViewIndex(i % 2, false, false);
        player->selectTrackForFollow(track, i % 2 == 0, false);
        player->setFollowItems({});
        if (i % 3 == 0)
            player->deselectTrackForFollow();
    }
    // Joined before done is set, so that all 40 rounds run. Setting done first could end the loop
    // right after a withdrawal, and the check for a server below would fail.
    reports.join();
    done = true;
    // The refresh thread uses the player through the test's pointer, so it must end before the
    // reset.
    refresh.join();
    EXPECT_TRUE(player->currentServer());
    player.reset();
}

// No destroy() comes before the reset, so the destructor alone has to cope with a view in use.
// Five rounds give the timing several chances to differ.
TEST(SessionPlayerThreads, APlayerGoesWhileItsViewStillRefreshes) {
    korvane::test::player_clocks_t clocks;
    clocks.available = 60;
    auto manifest = korvane::test::fixture_manifest();
    manifest.is_live = true;
    manifest.duration_seconds = 100;
    for (int i = 0; i < 5; ++i) {
        // Built anew each round because the player takes it by move.
        SessionPlayer::config_t config;
        config.view_factory = [](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
            return std::make_unique<linked_view_t>(std::move(view_config));
        };
        config.replayer_factory = clocks.factory();
        auto player = std::make_unique<SessionPlayer>(std::move(config), QRectF(), manifest, std::nullopt,
                                                      SessionPlayer::subscription_factory_t());
        player->setViewIndex(0, false, false);
        // Leaves the view a little time to run before its player goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player.reset();
    }
}

TEST(SessionPlayerThreads, RefreshesAudioPullsScreensAndTheUserInterfaceMeetOnlyThroughTheirLocks) {
    korvane::test::player_clocks_t clocks;
    clocks.available = 60;
    // With true, each started output pulls on its own thread about every 200 microseconds, which
    // adds the audio side to the contention.
    korvane::test::recorded_audio_outputs_t outputs(true);
    auto monitor = std::make_shared<korvane::test::recorded_monitor_t>();
    auto manifest = korvane::test::fixture_manifest();
    manifest.duration_seconds = 100;
    SessionPlayer::config_t config;
    // The player owns the view. This pointer is filled when the factory runs and is used only
    // before destroy().
    linked_view_t* view = nullptr;
    config.view_factory = [&view](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
        // About real time, so the clock stays within the audio it is given.
        auto made = std::make_unique<linked_view_t>(std::move(view_config), 0.0005);
        view = made.get();
        return made;
    };
    config.replayer_factory = clocks.factory();
    config.audio_output_factory = outputs.factory();
    config.external_monitor = monitor;
    config.run_id = [] { return QString("run-threads"); };
    auto player = std::make_unique<SessionPlayer>(std::move(config), QRectF(), manifest, std::nullopt,
                                                  SessionPlayer::subscription_factory_t());
    // The subscription factory is empty, so the server is handed over directly.
    player->connect(loopback_server(korvane::test::shared_site_server().port(), false));
    player->setViewIndex(0, false, false);
    view->set_ptz(std::array<float, 3>{0.0f, 0.0f, 1.0f});
    auto sine = bridge_test::long_sine_stream();
    // Also owned by the player. It is taken once and used up to the last play(), so the player has
    // to keep this same clock until then.
    Replayer* clock = clocks.made->back().clock;

    // Screens come and go on a thread of their own.
    std::atomic<bool> done{false};
    std::thread screens([&] {
        while (!done) {
            // The callbacks are copies taken under the monitor's lock and are called without it. A
            // null add means that nothing is registered at the moment.
            auto [add, destroyed] = monitor->callbacks();
            if (add) {
                // Opening a scope on this target throws, so it serves for registration only.
                my_vulkan::helpers::render_target_t target(
                    [](VkRect2D) -> my_vulkan::helpers::render_scope_t {
                        throw std::logic_error("not drawn");
                    },
                    [](auto, auto) {}, VkExtent2D{8, 8}, 1, false, {1.0f, 1.0f});
                add(target);
                // Read between add and destroyed, while the screen is connected.
                player->getCaptureTargets();
                destroyed(target);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // The audio and rate changes repeat every six rounds: silence at 0, stream 0 at 1, double rate
    // at 3, normal rate again at 4. Tracking stops only every fifth round, so most starts find it
    // already running.
    for (int i = 0; i < 30; ++i) {
        player->startTracking("joy-threads");
        if (i % 6 == 0) {
            player->setAudioStreamIndex(-1);
        } else if (i % 6 == 1) {
            player->setAudioStreamIndex(0);
            // The decoded audio of the stream, as the downloads would bring it.
            clock->setAudioStream(sine.provider());
            clock->play();
        }
        player->setMirroringEnabled(i % 2 == 0);
        player->steal();
        player->set_rate(i % 6 == 3 ? 2.0f : 1.0f);
        // Lets work queued for the main thread run between the switches.
        korvane::test::run_events_for(std::chrono::milliseconds(20));
        if (i % 5 == 4)
            player->stopTracking();
    }
    // However slow the decoding here, an output comes to pull audio while the rest goes on.
    const auto pulled_audio = [&] {
        for (const auto& record : outputs.records())
            if (record.pulls_with_audio > 0)
                return true;
        return false;
    };
    player->setAudioStreamIndex(0);
    clock->setAudioStream(sine.provider());
    clock->play();
    EXPECT_TRUE(korvane::test::eventually_with_events(pulled_audio));
    // The screens thread may still be calling the player here, so the object itself must live on
    // until that thread is joined.
    player->destroy();
    done = true;
    screens.join();
    EXPECT_EQ(player->loading_state(), SessionPlayer::destroyed);
    EXPECT_FALSE(player->getGLPlayerView());
    player.reset();
    // An output marks its record released in its destructor, after joining its pulling thread, so
    // this also shows that no pull outlives the player.
    for (const auto& record : outputs.records())
        EXPECT_TRUE(record.released);
}

} // namespace
