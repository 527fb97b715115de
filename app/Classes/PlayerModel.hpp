#pragma once

// What the application state asks of the open recorded session's model.

#include "Classes/CameraViewOptions.hpp"

#include <QObject>

class PlayerModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the main menu shows of the session, read afresh at every sync.
    struct menu_state_t {
        bool has_valid_view = false;
        bool is_slow_motion = false;
        bool is_tagging_view_visible = false;
        bool is_playlists_view_visible = false;
        // The session player's data; false while the view is not valid.
        bool has_field_calibration = false;
        bool has_player_tracking = false;
        bool has_color_correction = false;
        bool has_track_for_follow = false;
        // The session player's view's switches, while the view is valid and there is one; valid
        // until the model next changes.
        const CameraViewOptions* options = nullptr;
    };

    // Joystick input goes to the session's player view only while the main window is key.
    virtual void set_joystick_enabled(bool enabled) = 0;
    // Ends the session's playback before the model is released; nothing of it runs afterwards.
    virtual void destroy() = 0;
    virtual menu_state_t menu_state() const = 0;
    // Seeks without the cache, then plays.
    virtual void play_from(float seconds) = 0;
};
