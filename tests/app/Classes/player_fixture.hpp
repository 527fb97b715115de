#pragma once

// An application state on the manual clock whose session model is a real `Player` over a real
// session player, with a fake player view and scripted clocks; the recording has six views.

#include "app/Classes/Player.hpp"
#include "data_store_fixture.hpp"

#include "src/Classes/session_fixture.hpp"

#include <memory>
#include <string>

namespace korvane::test {

inline schemas::recording_t::view_t fixture_view(const std::string& id_end, const std::string& name) {
    schemas::recording_t::view_t view;
    view.id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000001" + id_end);
    view.name = name;
    view.streams = {"cam1"};
    view.cameras.emplace_back();
    view.cameras.back().width = 1280;
    view.cameras.back().height = 720;
    return view;
}

// Six single-camera views, 100 s long, on the fixture's streams.
inline schemas::local_recording_t six_views() {
    auto manifest = fixture_manifest();
    manifest.duration_seconds = 100;
    manifest.views.clear();
    for (int i = 0; i < 6; ++i)
        manifest.views.push_back(fixture_view("0" + std::to_string(i), "view " + std::to_string(i)));
    return manifest;
}

class PlayerFixture : public DataStoreFixture {
protected:
    player_views_t views;
    player_clocks_t clocks;
    Player* player = nullptr;
    QString site_url = "http://127.0.0.1:1";
    // Makes the player views instead of the plain fake, when set; they go into `views` too.
    GLPlayerView::factory_t view_factory;
    // Takes the model's page scripts instead of the pages' views, when set.
    std::function<void(WebToNativeViewController&, const QString&)> evaluate;

    // Opens the recording through the state; the model is made over the fakes.
    void open(const schemas::local_recording_t& manifest = six_views(), float seconds = -1.0f) {
        player_factory = [this](DataStore& store, const Recording& recording, float start) -> PlayerModel* {
            Player::config_t config;
            config.evaluate = evaluate;
            config.make_session_player = [this](QRectF frame, const Recording& recording, float) {
                auto session = views.config(nullptr, clocks.factory());
                if (view_factory)
                    session.view_factory = view_factory;
                return std::make_unique<SessionPlayer>(std::move(session), frame, recording.schema(),
                                                       std::nullopt, SessionPlayer::subscription_factory_t());
            };
            return player = new Player(store, recording, start, std::move(config));
        };
        enter_one_site(site_url);
        store->load_recording_from_dashboard(
            {{"recordingId", QString::fromStdString(std::string(manifest.id))}, {"seconds", seconds}});
        ASSERT_EQ(fetches.size(), 1u);
        fetches[0]->completion(Recording::recordingWithSchema(manifest), std::nullopt);
        queue.run_due();
        ASSERT_TRUE(player);
    }
    fake_player_view_t& view() { return views.last(); }
    void show(int index) { player->set_view(player->get_views().at(index)); }
};

} // namespace korvane::test
