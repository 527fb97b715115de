#pragma once

// One live stream in a window of its own: the stream's record gives the camera's last stored
// position, the player starts from it, the player's last PTZ position goes back to the site every
// second from its first movement (one request at a time), and Alt+Up/Alt+Down step the colour
// presets of every open live-stream window. Main thread only.

#include "desktop/Classes/LivePlayerBaseWindow.hpp"

#include <QVariantMap>

class LivestreamWindow : public LivePlayerBaseWindow {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds ptz_interval{1000};

    LivestreamWindow(live_window_services_t services, const LivestreamWindowRequest& request);
    ~LivestreamWindow() override;

    // Pan, tilt and zoom from the record: 0, 0 and 1 for what is missing or not a number, and
    // without a record.
    static LivePlayerControls::ptz_t initial_ptz(const std::optional<QVariantMap>& record);

    void sync_livestream_ptz();
    bool has_player() const { return _live_player != nullptr; }
    bool patch_in_flight() const { return _patch_in_flight; }

protected:
    void register_shortcuts() override;
    void unregister_shortcuts() override;
    void window_will_close() override;

private:
    void record_arrived(const std::optional<QVariantMap>& record);
    void preset_up();
    void preset_down();

    LivestreamWindowRequest _request;
    std::optional<KeyboardShortcuts::Shortcut> _arrow_up_shortcut;
    std::optional<KeyboardShortcuts::Shortcut> _arrow_down_shortcut;
    std::shared_ptr<LivePlayerControls> _live_player;
    platform::main_queue_t::scheduled_t _timer;
    bool _timer_running = false;
    bool _patch_in_flight = false;
    QUuid _livestream_id;
};
