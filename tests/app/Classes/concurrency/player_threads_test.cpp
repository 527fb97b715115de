// The session's model while its player view's display link refreshes the session player: the
// changes the refreshes make reach the model from that thread while the main thread switches
// views and finally destroys the session.

#include "app/Classes/Player.hpp"
#include "app/Classes/data_store_fixture.hpp"

#include "src/Classes/linked_player_view.hpp"
#include "src/Classes/session_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using korvane::test::linked_view_t;
namespace schemas = korvane::schemas;

class PlayerThreads : public korvane::test::DataStoreFixture {};

TEST_F(PlayerThreads, RefreshChangesMeetViewSwitchesAndTheDestroy) {
    korvane::test::player_clocks_t clocks;
    clocks.available = 60;
    auto manifest = korvane::test::fixture_manifest();
    manifest.duration_seconds = 100;
    manifest.views.push_back(manifest.views.at(0));
    manifest.views.back().id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000003");
    Player* player = nullptr;
    // The view refreshes once the model that observes its player exists, as in a window.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    player_factory = [&](DataStore& store, const Recording& recording, float start) -> PlayerModel* {
        Player::config_t config;
        config.make_session_player = [&](QRectF frame, const Recording& recording, float) {
            SessionPlayer::config_t player_config;
            player_config.view_factory =
                [shown](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
                return std::make_unique<linked_view_t>(std::move(view_config), 0.01, shown);
            };
            player_config.replayer_factory = clocks.factory();
            return std::make_unique<SessionPlayer>(std::move(player_config), frame, recording.schema(),
                                                   std::nullopt, SessionPlayer::subscription_factory_t());
        };
        return player = new Player(store, recording, start, std::move(config));
    };
    // A site without an address: no court picture is asked for, so that no HTTP thread of the
    // toolkit's, which is not built for ThreadSanitizer, runs beside the test.
    enter_one_site(QString(""));
    store->load_recording_from_dashboard({{"recordingId", QString::fromStdString(std::string(manifest.id))}});
    ASSERT_EQ(fetches.size(), 1u);
    fetches[0]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
    queue.run_due();
    ASSERT_TRUE(player);
    shown->store(true);

    float last_position = -1;
    for (int round = 0; round < 30; ++round) {
        player->set_view(player->get_views().at(round % 2));
        player->toggle_play();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            queue.run_due();
        }
        last_position = player->timing().position;
    }
    // However slowly the refreshes get going here, the model's timing stays in bounds.
    EXPECT_GE(last_position, 0.0f);
    // Closing destroys the session while the view still refreshes; what the refreshes queued
    // meanwhile finds a destroyed model.
    store->close_recording();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        queue.run_due();
    }
    EXPECT_FALSE(store->player());
    EXPECT_EQ(player->observation_count(), 0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
