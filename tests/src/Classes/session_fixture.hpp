#pragma once

// What the session player tests share: the fixture recording's manifest, a site whose server
// reports the test decides, players made over a fake player view, and their clocks over scripted
// video players.

#include "Classes/SessionPlayer.hpp"

#include "Classes/Replayer.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/local_recording.hpp"
#include "src/Classes/fake_player_view.hpp"
#include "src/Classes/scripted_player.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

inline const std::string fixture_recording_id = "6f1c2a3e-0000-4000-8000-000000000001";
inline const std::string fixture_view_id = "6f1c2a3e-0000-4000-8000-000000000002";

inline nlohmann::json fixture_manifest_json() {
    std::ifstream in(site_server_t::fixtures_dir() + "/api/v2/recordings/" + fixture_recording_id + ".json");
    return nlohmann::json::parse(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

inline schemas::local_recording_t fixture_manifest() {
    return fixture_manifest_json().get<schemas::local_recording_t>();
}

inline server_config_t loopback_server(int port, bool remote, const std::string& host = "127.0.0.1") {
    server_config_t server(host, server_config_t::protocol_t::http, "", std::to_string(port));
    server.is_remote_connection = remote;
    return server;
}

// A site whose reports come from the test's thread, to every subscriber alike.
class scripted_site_t {
public:
    sites_monitor_t::subscription_factory_t factory() {
        return [this](sites_monitor_t::subscriber_t subscriber) {
            std::lock_guard lock(mutex);
            subscribers.push_back(std::move(subscriber));
            return sites_monitor_t::subscription_t();
        };
    }
    void report(const std::optional<server_config_t>& server) {
        std::vector<sites_monitor_t::subscriber_t> copy;
        {
            std::lock_guard lock(mutex);
            copy = subscribers;
        }
        for (auto& subscriber : copy)
            subscriber(server);
    }
    std::size_t subscriptions() const {
        std::lock_guard lock(mutex);
        return subscribers.size();
    }

private:
    mutable std::mutex mutex;
    std::vector<sites_monitor_t::subscriber_t> subscribers;
};

// A seek the scripted video player was asked for.
struct seek_t {
    float seconds = 0;
    bool cached = false;
};

inline std::vector<seek_t> seeks(const bridge_test::script_t& script) {
    std::vector<seek_t> found;
    for (const auto& event : script.log())
        if (event.rfind("seek ", 0) == 0)
            found.push_back({static_cast<float>(std::stoll(event.substr(5))) / 90000.0f,
                             event.find(" cached") != std::string::npos});
    return found;
}

// The clocks a player made, over scripted video players. With `available` set, each clock's
// video ends there instead of where the (unloaded) recording's streams end.
struct player_clocks_t {
    struct made_t {
        SessionPlayer::replayer_sources_t sources;
        std::shared_ptr<bridge_test::script_t> video;
        // Owned by the player.
        Replayer* clock = nullptr;
    };

    std::shared_ptr<std::vector<made_t>> made = std::make_shared<std::vector<made_t>>();
    std::optional<float> available;

    SessionPlayer::replayer_factory_t factory() const {
        return
            [made = made, available = available](SessionPlayer::replayer_sources_t sources, GLPlayerView&) {
                auto script = std::make_shared<bridge_test::script_t>();
                made->push_back({sources, script});
                if (available)
                    sources.video_providers = {bridge_test::video_stream(0, *available).provider()};
                auto clock = std::make_unique<Replayer>(
                    bridge_test::scripted_scrubber(script, sources.time), std::move(sources.video_providers),
                    std::move(sources.tracking_providers), std::move(sources.color_calibration_provider),
                    sources.max_offset, sources.duration);
                made->back().clock = clock.get();
                return clock;
            };
    }
    bridge_test::script_t& last() const { return *made->back().video; }
};

// The player's views, as the fake factory made them.
struct player_views_t {
    std::shared_ptr<std::vector<fake_player_view_t*>> made =
        std::make_shared<std::vector<fake_player_view_t*>>();

    SessionPlayer::config_t config(std::shared_ptr<QSettings> settings = nullptr,
                                   SessionPlayer::replayer_factory_t clocks = {}) const {
        SessionPlayer::config_t config;
        config.view_factory = fake_player_view_t::factory(made);
        config.settings = std::move(settings);
        config.replayer_factory = std::move(clocks);
        return config;
    }
    fake_player_view_t& last() const { return *made->back(); }
};

} // namespace korvane::test
