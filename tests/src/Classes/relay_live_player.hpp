#pragma once

// A live window's real player over the test site server's relay: the live stream of that id in
// the fixtures' view and recording, its server reported at once through the window's own
// subscription.

#include "app/Views/Live/LivePlayerControls.hpp"
#include "desktop/Classes/LivePlayerBaseWindow.hpp"
#include "src/Classes/session_fixture.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/LivePlayer.hpp"

#include <memory>
#include <string>

namespace korvane::test {

inline std::shared_ptr<LivePlayerControls> relay_live_player(const live_player_request_t& request,
                                                             scripted_site_t& subscription, int port,
                                                             const std::string& stream_id) {
    using korvane::schemas::uuid_t;
    LivePlayer::config_t config;
    config.view_factory = GLPlayerViewItem::factory(nullptr);
    auto player = std::make_unique<LivePlayer>(
        config, request.frame, subscription.factory(), uuid_t(fixture_view_id), uuid_t(stream_id),
        uuid_t(fixture_recording_id), request.use_preview, request.initial_ptz, request.distortion);
    subscription.report(loopback_server(port, false));
    return LivePlayerControls::of(std::move(player));
}

} // namespace korvane::test
