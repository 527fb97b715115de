#pragma once

// The bottom bar's state over the open session: which of its controls are present or disabled,
// their glyphs' states, the two time labels, the audio streams the picker offers ("Off" first)
// and the transport actions. Without an open `Player` nothing is present and the actions do
// nothing. A timing change re-evaluates only the labels (`timingChanged`). Main thread only.

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <vector>

class BottomViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QString position_label READ position_label NOTIFY timingChanged)
    Q_PROPERTY(QString duration_label READ duration_label NOTIFY timingChanged)
    Q_PROPERTY(bool is_playing READ is_playing NOTIFY changed)
    Q_PROPERTY(bool is_slow_motion READ is_slow_motion NOTIFY changed)
    Q_PROPERTY(bool shows_live_button READ shows_live_button NOTIFY changed)
    Q_PROPERTY(bool is_stay_live READ is_stay_live NOTIFY changed)
    Q_PROPERTY(bool shows_camera_button READ shows_camera_button NOTIFY changed)
    Q_PROPERTY(bool camera_button_disabled READ camera_button_disabled NOTIFY changed)
    Q_PROPERTY(bool is_camera_dialog_shown READ is_camera_dialog_shown NOTIFY changed)
    Q_PROPERTY(bool shows_audio_picker READ shows_audio_picker NOTIFY changed)
    // {"text", "value"} maps: "Off" (-1), then each stream's name with its index.
    Q_PROPERTY(QVariantList audio_items READ audio_items NOTIFY changed)
    Q_PROPERTY(int selected_audio_stream READ selected_audio_stream WRITE set_selected_audio_stream NOTIFY
                   selected_audio_streamChanged)
    // The bird-view and tracking buttons share their presence and disabled rules.
    Q_PROPERTY(bool shows_calibrated_buttons READ shows_calibrated_buttons NOTIFY changed)
    Q_PROPERTY(bool calibrated_buttons_disabled READ calibrated_buttons_disabled NOTIFY changed)
    Q_PROPERTY(bool is_birdview_visible READ is_birdview_visible NOTIFY changed)
    Q_PROPERTY(bool is_tracking_dialog_shown READ is_tracking_dialog_shown NOTIFY changed)

public:
    using QObject::QObject;

    // What the bar shows for a session's state.
    struct inputs_t {
        int views = 0;
        int audio_streams = 0;
        bool recording_is_live = false;
        bool has_valid_view = false;
        bool has_field_calibration = false;
        bool birdview_visible = false;
        bool dialog_shown = false;
    };
    struct presence_t {
        bool live_button = false;
        bool camera_button = false;
        bool camera_disabled = false;
        bool audio_picker = false;
        bool calibrated_buttons = false;
        bool calibrated_disabled = false;
        friend bool operator==(const presence_t&, const presence_t&) = default;
    };
    static presence_t presence_for(const inputs_t& session);

    Q_INVOKABLE void toggle_play();
    Q_INVOKABLE void toggle_slow_motion();
    Q_INVOKABLE void rewind10();
    Q_INVOKABLE void rewind5();
    Q_INVOKABLE void forward5();
    Q_INVOKABLE void forward10();
    Q_INVOKABLE void toggle_live();
    Q_INVOKABLE void toggle_camera_dialog();
    Q_INVOKABLE void toggle_tracking_dialog();
    Q_INVOKABLE void toggle_birdview();

    DataStore* data_store() const { return _store; }
    void set_data_store(DataStore* store);
    QString position_label() const;
    QString duration_label() const;
    bool is_playing() const { return _player && _player->is_playing(); }
    bool is_slow_motion() const { return _player && _player->is_slow_motion(); }
    bool shows_live_button() const { return _presence.live_button; }
    bool is_stay_live() const { return _player && _player->is_stay_live(); }
    bool shows_camera_button() const { return _presence.camera_button; }
    bool camera_button_disabled() const { return _presence.camera_disabled; }
    bool is_camera_dialog_shown() const { return _player && _player->is_camera_dialog_shown(); }
    bool shows_audio_picker() const { return _presence.audio_picker; }
    QVariantList audio_items() const { return _audio_items; }
    int selected_audio_stream() const { return _selected_audio_stream; }
    // The user's choice: sent to the session player.
    void set_selected_audio_stream(int index);
    bool shows_calibrated_buttons() const { return _presence.calibrated_buttons; }
    bool calibrated_buttons_disabled() const { return _presence.calibrated_disabled; }
    bool is_birdview_visible() const { return _birdview_visible; }
    bool is_tracking_dialog_shown() const { return _player && _player->is_tracking_dialog_shown(); }

Q_SIGNALS:
    void data_storeChanged();
    void timingChanged();
    void changed();
    void selected_audio_streamChanged();

private:
    void follow_player();
    void refresh();

    QPointer<DataStore> _store;
    QPointer<Player> _player;
    std::vector<QMetaObject::Connection> _player_connections;
    presence_t _presence;
    QVariantList _audio_items;
    bool _birdview_visible = false;
    int _selected_audio_stream = -1;
};
