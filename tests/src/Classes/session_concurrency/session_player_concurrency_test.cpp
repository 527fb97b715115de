// The session player's server, clock and follow state across its threads: the site's reports
// arrive on their own thread while the main thread switches views and follows items and a
// stand-in display link refreshes.

#include "Classes/SessionPlayer.hpp"

#include "src/Classes/session_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using korvane::test::loopback_server;

TEST(SessionPlayerThreads, ReportsSwitchesAndRefreshesMeetOnlyThroughTheirLocks) {
    korvane::test::player_views_t views;
    korvane::test::player_clocks_t clocks;
    clocks.available = 60;
    korvane::test::scripted_site_t site;
    auto manifest = korvane::test::fixture_manifest();
    manifest.duration_seconds = 100;
    manifest.views.push_back(manifest.views.at(0));
    manifest.views.back().id = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000003");
    auto player = std::make_unique<SessionPlayer>(views.config(nullptr, clocks.factory()), QRectF(), manifest,
                                                  std::nullopt, site.factory());
    player->setViewIndex(0, false, false);

    std::atomic<bool> done{false};
    std::thread reports([&] {
        // Loopback addresses where nothing answers: every other report is a new server.
        for (int i = 0; i < 40 && !done; ++i) {
            site.report(loopback_server(1, i % 4 < 2, i % 2 ? "127.0.0.1" : "[::1]"));
            if (i % 5 == 0)
                site.report(std::nullopt);
        }
    });
    std::thread refresh([&] {
        double time = 0;
        while (!done) {
            time += 0.05;
            player->prepareRendering(time, 0.05);
            if (auto server = player->currentServer()) {
                EXPECT_FALSE(server->host.empty());
            }
            player->usesRemoteUrl();
            player->getValidItemsToFollow();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const Track track(manifest.tracking_streams.empty() ? korvane::schemas::recording_t::tracking_stream_t{}
                                                        : manifest.tracking_streams.front());
    for (int i = 0; i < 20; ++i) {
        player->setViewIndex(i % 2, false, false);
        player->selectTrackForFollow(track, i % 2 == 0, false);
        player->setFollowItems({});
        if (i % 3 == 0)
            player->deselectTrackForFollow();
    }
    reports.join();
    done = true;
    refresh.join();
    EXPECT_TRUE(player->currentServer());
    player.reset();
}

// A player view whose display link refreshes its player until the view goes, as a real one does.
class linked_view_t : public korvane::test::fake_player_view_t {
public:
    explicit linked_view_t(config_t config)
        : fake_player_view_t(std::move(config)), link([this] {
              double time = 0;
              while (!stopping) {
                  time += 0.1;
                  this->config.renderer_delegate->prepareRendering(time, 0.1);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~linked_view_t() override {
        stopping = true;
        link.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread link;
};

TEST(SessionPlayerThreads, APlayerGoesWhileItsViewStillRefreshes) {
    korvane::test::player_clocks_t clocks;
    clocks.available = 60;
    auto manifest = korvane::test::fixture_manifest();
    manifest.is_live = true;
    manifest.duration_seconds = 100;
    for (int i = 0; i < 5; ++i) {
        SessionPlayer::config_t config;
        config.view_factory = [](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
            return std::make_unique<linked_view_t>(std::move(view_config));
        };
        config.replayer_factory = clocks.factory();
        auto player = std::make_unique<SessionPlayer>(std::move(config), QRectF(), manifest, std::nullopt,
                                                      SessionPlayer::subscription_factory_t());
        player->setViewIndex(0, false, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        player.reset();
    }
}

} // namespace
