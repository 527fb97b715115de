#pragma once

// The model of one open recorded session: it owns the session player, mirrors what the player
// and its view publish, keeps the transport timing, chooses the camera view (the session's
// "selected_view_id" preference once the playlists are loaded), carries the dialogs' flags, runs
// the bars' and the keyboard's transport commands and the joystick track, and loads the court's
// picture. Main thread only: the session player's changes made on the render thread reach the
// model queued, and find nothing to do once it is destroyed.

#include "app/Classes/DrawingButtonsMenu.hpp"
#include "app/Classes/PlayerModel.hpp"
#include "app/Classes/PlayerTiming.hpp"

#include "Classes/GLPlayerView.hpp"
#include "Classes/KorvaneAudioStream.hpp"
#include "Classes/KorvaneView.hpp"
#include "Classes/Recording.hpp"
#include "Classes/SessionPlayer.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/url_session/url_session.hpp"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DataStore;
class WebToNativeViewController;

class Player : public PlayerModel {
    Q_OBJECT
    Q_PROPERTY(SessionPlayer* session_player READ session_player CONSTANT)
    // The player view's Qt item, for the screen; none after destroy.
    Q_PROPERTY(QObject* playerview READ playerview NOTIFY playerviewChanged)
    Q_PROPERTY(bool is_slow_motion READ is_slow_motion NOTIFY is_slow_motionChanged)
    Q_PROPERTY(bool is_ui_hidden READ is_ui_hidden NOTIFY is_ui_hiddenChanged)
    Q_PROPERTY(bool is_camera_dialog_shown READ is_camera_dialog_shown WRITE set_is_camera_dialog_shown NOTIFY
                   is_camera_dialog_shownChanged)
    Q_PROPERTY(bool is_tracking_dialog_shown READ is_tracking_dialog_shown WRITE set_is_tracking_dialog_shown
                   NOTIFY is_tracking_dialog_shownChanged)
    Q_PROPERTY(bool is_joystick_track_dialog_shown READ is_joystick_track_dialog_shown WRITE
                   set_is_joystick_track_dialog_shown NOTIFY is_joystick_track_dialog_shownChanged)
    Q_PROPERTY(bool is_color_picker_dialog_shown READ is_color_picker_dialog_shown WRITE
                   set_is_color_picker_dialog_shown NOTIFY is_color_picker_dialog_shownChanged)
    Q_PROPERTY(
        bool is_tagging_view_visible READ is_tagging_view_visible NOTIFY is_tagging_view_visibleChanged)
    Q_PROPERTY(
        bool is_playlists_view_visible READ is_playlists_view_visible NOTIFY is_playlists_view_visibleChanged)
    Q_PROPERTY(qint64 loading_state READ loading_state NOTIFY loading_stateChanged)
    Q_PROPERTY(bool is_playing READ is_playing NOTIFY is_playingChanged)
    Q_PROPERTY(bool is_buffering READ is_buffering NOTIFY is_bufferingChanged)
    Q_PROPERTY(bool is_stay_live READ is_stay_live NOTIFY is_stay_liveChanged)
    Q_PROPERTY(bool is_disconnected READ is_disconnected NOTIFY is_disconnectedChanged)
    Q_PROPERTY(bool is_mirroring_enabled READ is_mirroring_enabled NOTIFY is_mirroring_enabledChanged)
    Q_PROPERTY(int pan_mode READ pan_mode NOTIFY pan_modeChanged)
    Q_PROPERTY(int tap_mode READ tap_mode NOTIFY tap_modeChanged)
    Q_PROPERTY(PlayerTiming timing READ timing NOTIFY timingChanged)
    Q_PROPERTY(float forward_buffer_fill_fraction READ forward_buffer_fill_fraction NOTIFY
                   forward_buffer_fill_fractionChanged)
    Q_PROPERTY(float backward_buffer_fill_fraction READ backward_buffer_fill_fraction NOTIFY
                   backward_buffer_fill_fractionChanged)
    Q_PROPERTY(float current_bandwidth_mbps READ current_bandwidth_mbps NOTIFY current_bandwidth_mbpsChanged)
    Q_PROPERTY(QImage court_image READ court_image NOTIFY court_imageChanged)
    Q_PROPERTY(DrawingButtonsMenu* drawing_buttons_menu READ drawing_buttons_menu CONSTANT)

public:
    using Timing = PlayerTiming;

    struct config_t {
        // Makes the session player for the recording at the start time, with this model's
        // window frame; default: over the state's sites monitor and selected site with `player`.
        std::function<std::unique_ptr<SessionPlayer>(QRectF frame, const Recording&, float seconds)>
            make_session_player;
        SessionPlayer::config_t player;
        // How often the set-up step looks for loaded playlists and the view's focus and pushes
        // the session's facts into the pages.
        platform::main_queue_t::duration_t setup_interval{200};
        // Evaluates a script in a page's view once its turn on the main queue comes; default:
        // when the view has loaded its page, failures logged with the token masked.
        std::function<void(WebToNativeViewController&, const QString& script)> evaluate;
    };

    // Throws when the session player or its view cannot be made.
    Player(DataStore& data_store, const Recording& recording, float seconds, config_t config,
           QObject* parent = nullptr);
    ~Player() override;

    // PlayerModel
    void set_joystick_enabled(bool enabled) override;
    void destroy() override;
    menu_state_t menu_state() const override;
    void play_from(float seconds) override;

    // Queries.
    Q_INVOKABLE bool has_valid_view() const;
    Q_INVOKABLE QString get_title() const;
    QList<KorvaneView> get_views() const;
    QList<KorvaneAudioStream> get_audio_streams() const;
    std::optional<KorvaneView> get_view_with_id(const QString& id) const;
    Q_INVOKABLE bool is_dialog_shown() const;
    // The player view's current view id in lower case; empty without one.
    QString current_view_id() const;

    // Transport.
    Q_INVOKABLE void toggle_play();
    Q_INVOKABLE void toggle_slow_motion();
    Q_INVOKABLE void rewind10();
    Q_INVOKABLE void rewind5();
    Q_INVOKABLE void forward5();
    Q_INVOKABLE void forward10();
    Q_INVOKABLE void step_forward();
    Q_INVOKABLE void step_back();
    Q_INVOKABLE void toggle_mirroring();
    Q_INVOKABLE void toggle_tagging_view();
    Q_INVOKABLE void toggle_playlists_view();
    void set_view(const KorvaneView& view);
    void start_recording_track(const QUuid& track_id, const QString& name);
    void stop_recording_track();
    Q_INVOKABLE void try_close_active_dialog();

    // Input and the session player's callbacks.
    void unhandled_tap();
    void two_finger_tap();
    void playlistsLoaded();
    void update_timing();
    // A key the player view did not use (Qt key codes).
    void playerViewKeyDown(int key);
    // A scroll made with the control modifier held: angle delta in eighths of a degree.
    void scrollWheel(int angle_delta_y);

    SessionPlayer* session_player() const { return _session_player.get(); }
    QObject* playerview() const;
    GLPlayerView* getPlayerView() const { return _playerview; }
    bool is_slow_motion() const { return _is_slow_motion; }
    bool is_ui_hidden() const { return _is_ui_hidden; }
    bool is_camera_dialog_shown() const { return _is_camera_dialog_shown; }
    void set_is_camera_dialog_shown(bool shown);
    bool is_tracking_dialog_shown() const { return _is_tracking_dialog_shown; }
    void set_is_tracking_dialog_shown(bool shown);
    bool is_joystick_track_dialog_shown() const { return _is_joystick_track_dialog_shown; }
    void set_is_joystick_track_dialog_shown(bool shown);
    bool is_color_picker_dialog_shown() const { return _is_color_picker_dialog_shown; }
    void set_is_color_picker_dialog_shown(bool shown);
    bool is_tagging_view_visible() const { return _is_tagging_view_visible; }
    bool is_playlists_view_visible() const { return _is_playlists_view_visible; }
    qint64 loading_state() const { return _loading_state; }
    bool is_playing() const { return _is_playing; }
    bool is_buffering() const { return _is_buffering; }
    bool is_stay_live() const { return _is_stay_live; }
    bool is_disconnected() const { return _is_disconnected; }
    bool is_mirroring_enabled() const { return _is_mirroring_enabled; }
    int pan_mode() const { return _pan_mode; }
    int tap_mode() const { return _tap_mode; }
    Timing timing() const { return _timing; }
    float forward_buffer_fill_fraction() const { return _forward_buffer_fill_fraction; }
    float backward_buffer_fill_fraction() const { return _backward_buffer_fill_fraction; }
    float current_bandwidth_mbps() const { return _current_bandwidth_mbps; }
    QImage court_image() const { return _court_image; }
    bool playlists_loaded() const { return _playlists_loaded; }
    // Observations still running.
    std::size_t observation_count() const { return _session_player_observers.size(); }

    static constexpr const char* taggingViewVisibleKey = "is_tagging_view_visible";
    static constexpr const char* playlistsViewVisibleKey = "is_playlists_view_visible";
    static constexpr const char* selectedViewIdKey = "selected_view_id";
    // The user id the pages get while the state knows none; empty: none is sent.
    static constexpr const char* fallbackUserIdKey = "fallback_user_id";

    // Drawing tools: the view's operations and the two mode switches; the view's tap mode.
    DrawingButtonsMenu* drawing_buttons_menu() const { return _drawing_buttons_menu; }
    Q_INVOKABLE void some_draw_button_pressed_for_pan_mode(int mode);
    Q_INVOKABLE void some_draw_button_pressed_for_tap_mode(int mode);
    void clear_all_shapes();
    void undo_last_shape();
    void sub_menu_action(SubMenuItem item, bool selected);
    // Whether the view's shape in the making can be finished now.
    bool last_shape_finishable() const;
    Q_INVOKABLE int view_tap_mode() const;

    // The session's facts pushed into the tagging and playlists pages.
    void sync_ui();
    void update_user_and_token_in_webviews();
    void update_view_id_in_webviews();
    void update_playhead_in_webviews(float seconds);
    void send_js_to_webview(WebToNativeViewController* controller, const QString& js);
    bool timer_running() const { return _timer_running; }
    bool made_first_responder() const { return _made_first_responder; }
    bool set_up_tagging_window() const { return _set_up_tagging_window; }
    bool set_up_playlists_window() const { return _set_up_playlists_window; }

Q_SIGNALS:
    void playerviewChanged();
    void is_slow_motionChanged();
    void is_ui_hiddenChanged();
    void is_camera_dialog_shownChanged();
    void is_tracking_dialog_shownChanged();
    void is_joystick_track_dialog_shownChanged();
    void is_color_picker_dialog_shownChanged();
    void is_tagging_view_visibleChanged();
    void is_playlists_view_visibleChanged();
    void loading_stateChanged();
    void is_playingChanged();
    void is_bufferingChanged();
    void is_stay_liveChanged();
    void is_disconnectedChanged();
    void is_mirroring_enabledChanged();
    void pan_modeChanged();
    void tap_modeChanged();
    void timingChanged();
    void forward_buffer_fill_fractionChanged();
    void backward_buffer_fill_fractionChanged();
    void current_bandwidth_mbpsChanged();
    void court_imageChanged();

private Q_SLOTS:
    void on_view_drag_mode();
    void on_view_tap_mode();
    void on_view_current_view_id();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <typename T> void assign(T& field, T value, void (Player::*changed)());
    void create_session_player(const Recording& recording, float seconds);
    void observe_session_player();
    void start_timer();
    void stop_timer();
    void load_court_image(const Recording& recording);
    void seek_by(float seconds);
    std::optional<qsizetype> index_of_view(const QString& id) const;
    // The player view's own Qt object, when it has one.
    QObject* view_object() const;

    // The state outlives the model but for its own destruction, which deletes the model first.
    DataStore& _data_store;
    platform::notification_center_t& _center;
    config_t _config;
    // Held by the observations' posted effects, which run only while it lives.
    std::shared_ptr<Player*> _self = std::make_shared<Player*>(this);
    std::unique_ptr<SessionPlayer> _session_player;
    GLPlayerView* _playerview = nullptr;
    std::vector<QMetaObject::Connection> _session_player_observers;
    platform::main_queue_t::scheduled_t _timer;
    bool _timer_running = false;
    bool _made_first_responder = false;
    bool _set_up_tagging_window = false;
    bool _set_up_playlists_window = false;
    // Whether the view announces its view id changes itself.
    bool _view_announces_view_id = false;
    DrawingButtonsMenu* _drawing_buttons_menu = nullptr;
    bool _playlists_loaded = false;
    std::unique_ptr<platform::url_session_t> _court_session;

    bool _is_slow_motion = false;
    bool _is_ui_hidden = false;
    bool _is_camera_dialog_shown = false;
    bool _is_tracking_dialog_shown = false;
    bool _is_joystick_track_dialog_shown = false;
    bool _is_color_picker_dialog_shown = false;
    bool _is_tagging_view_visible = false;
    bool _is_playlists_view_visible = false;
    qint64 _loading_state = 0;
    bool _is_playing = false;
    bool _is_buffering = true;
    bool _is_stay_live = false;
    bool _is_disconnected = false;
    bool _is_mirroring_enabled = false;
    int _pan_mode = 0;
    int _tap_mode = 0;
    Timing _timing;
    float _forward_buffer_fill_fraction = 0;
    float _backward_buffer_fill_fraction = 0;
    float _current_bandwidth_mbps = 0;
    QImage _court_image;
};
