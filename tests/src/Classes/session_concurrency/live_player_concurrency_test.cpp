// The live player across its threads: the site's reports (connect) on their own thread, the REST
// completions on the client's, refreshes over a scripted decoder on a stand-in display link, the
// user interface's reads and switches on the main thread (a live window's status update and
// joystick switch among them), and destroy there while the others run.

#include "Classes/LivePlayer.hpp"

#include "src/Classes/live_fixture.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using korvane::schemas::uuid_t;
using korvane::test::loopback_server;

TEST(LivePlayerThreads, ReportsCompletionsRefreshesAndTheMainThreadMeetOnlyThroughTheirLocks) {
    auto& server = korvane::test::shared_site_server();
    server.reset();
    korvane::test::live_views_t views;
    korvane::test::scripted_site_t site;
    auto player = std::make_unique<LivePlayer>(
        views.config(), QRectF(0, 0, 320, 180), site.factory(), uuid_t(korvane::test::fixture_view_id),
        uuid_t(korvane::test::live_stream_id), uuid_t(korvane::test::fixture_recording_id), false,
        LivePlayer::ptz_t{0, 0, 1}, 0);
    views.last().set_ptz(LivePlayer::ptz_t{0.1f, 0.2f, 1.0f});

    std::atomic<bool> done{false};
    std::thread reports([&] {
        for (int i = 0; i < 30 && !done; ++i) {
            site.report(loopback_server(server.port(), false));
            if (i % 7 == 3)
                site.report(std::nullopt);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        site.report(loopback_server(server.port(), false));
    });
    std::thread refresh([&] {
        double time = 10;
        long long tick = 0;
        while (!done) {
            time += 0.02;
            views.clocks.advance(std::chrono::milliseconds(20));
            if (auto decoder = views.decoders.last()) {
                std::lock_guard lock(decoder->mutex);
                decoder->last = views.clocks.system();
                decoder->head = views.clocks.system() + std::chrono::milliseconds(80);
            }
            if (auto decoder = views.decoders.last())
                decoder->push(views.clocks.system(), tick += 1800, 1800);
            player->prepareRendering(time, 0.02);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int step = 0;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Everything a live window's status update reads, as it reads it.
        if (player->isNetworkHealthAvailable())
            player->isNetworkHealthy();
        if (player->isSystemHealthAvailable())
            player->isSystemHealthy();
        if (player->isTimingAvailable())
            player->lag_seconds();
        if (player->isTimingAvailable())
            player->smoothed_lag_seconds();
        if (player->isTimingAvailable())
            player->clock_offset_seconds();
        player->isVideoReady();
        player->isHighResolution();
        // The key window's joystick switch.
        if (step % 10 == 0)
            step % 20 == 0 ? player->enableJoystick() : player->disableJoystick();
        player->conflicting_producer_id();
        player->getLastPTZ();
        player->currentServer();
        if (++step % 40 == 0)
            player->toggleResolution();
        if (step % 55 == 0)
            player->steal();
        player->startWiper();
    }
    // Destroyed while the reports and refreshes still run.
    player->destroy();
    done = true;
    reports.join();
    refresh.join();
    EXPECT_GE(views.decoders.count(), 1u);
    player.reset();
}

} // namespace
