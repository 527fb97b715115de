/*
 * Keeps the playback controls in step with the data store's current player and passes presses on
 * to it. A new store or player leads to follow_player(), which moves the signal connections over;
 * those signals lead to refresh(), which collects the inputs, lets presence_for() derive the
 * button states and emits changed() only when the cached result differs. Without a player the
 * toggles do nothing.
 */
#include "app/Views/Player/BottomViewModel.hpp"

#include "Classes/GLPlayerViewItem.hpp"

#include <QVariantMap>

BottomViewModel::presence_t BottomViewModel::presence_for(const inputs_t& session) {
    presence_t presence;
    presence.live_button = session.recording_is_live;
    // One view leaves nothing to switch to, so the button needs at least two.
    presence.camera_button = session.views >= 2;
    presence.camera_disabled = session.dialog_shown || (session.has_valid_view && session.birdview_visible);
    presence.audio_picker = session.audio_streams >= 1;
    presence.calibrated_buttons = session.has_valid_view && session.has_field_calibration;
    // An open dialog disables these buttons but does not remove them.
    presence.calibrated_disabled = session.dialog_shown;
    return presence;
}

void BottomViewModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    // Drops every connection from the old store to this object, so its later changes no longer
    // reach the controls.
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store) {
        connect(_store, &DataStore::playerChanged, this, &BottomViewModel::follow_player);
        connect(_store, &DataStore::recordingChanged, this, &BottomViewModel::refresh);
    }
    Q_EMIT data_storeChanged();
    follow_player();
}

void BottomViewModel::follow_player() {
    // A player of another type counts as none.
    Player* player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    for (const auto& connection : _player_connections)
        disconnect(connection);
    _player_connections.clear();
    _player = player;
    if (player) {
        for (auto signal :
             {&Player::is_playingChanged, &Player::is_slow_motionChanged, &Player::is_stay_liveChanged,
              &Player::is_camera_dialog_shownChanged, &Player::is_tracking_dialog_shownChanged,
              &Player::is_joystick_track_dialog_shownChanged, &Player::is_color_picker_dialog_shownChanged,
              &Player::loading_stateChanged, &Player::playerviewChanged})
            _player_connections.push_back(connect(player, signal, this, [this] {
                // refresh() compares only presence, audio items and bird view, so play or
                // slow-motion changes need the explicit changed() after it. One signal can
                // therefore announce changed() twice.
                refresh();
                Q_EMIT changed();
            }));
        // The bird view and the calibration publish nothing of their own: the timing's pace
        // picks their changes up.
        _player_connections.push_back(connect(player, &Player::timingChanged, this, [this] {
            Q_EMIT timingChanged();
            refresh();
        }));
    }
    refresh();
    Q_EMIT changed();
    Q_EMIT timingChanged();
}

void BottomViewModel::refresh() {
    // Without a player the inputs keep their defaults and the audio list stays empty, which clears
    // what the former player showed.
    inputs_t session;
    if (Player* player = _player) {
        session.views = int(player->get_views().size());
        session.audio_streams = int(player->get_audio_streams().size());
        session.recording_is_live = _store && !_store->recording().isNull() && _store->recording().isLive();
        session.has_valid_view = player->has_valid_view();
        if (const SessionPlayer* session_player = player->session_player()) {
            session.has_field_calibration = session_player->hasFieldCalibration();
            session.birdview_visible = session_player->isBirdviewVisible();
        }
        session.dialog_shown = player->is_dialog_shown();
    }
    const presence_t presence = presence_for(session);
    QVariantList items;
    if (_player) {
        // "Off" carries -1 and each stream its list index, so two streams give -1, 0 and 1, the
        // numbers that set_selected_audio_stream() hands to the session.
        items.append(QVariantMap{{"text", QStringLiteral("Off")}, {"value", -1}});
        const auto streams = _player->get_audio_streams();
        for (qsizetype i = 0; i < streams.size(); ++i)
            items.append(QVariantMap{{"text", streams[i].friendly_name}, {"value", int(i)}});
    }
    // This runs on each timing signal, so the check keeps changed() from firing at that pace. The
    // bird view is compared separately because camera_disabled can hide its change: with a dialog
    // open the button is disabled either way.
    if (presence == _presence && items == _audio_items && session.birdview_visible == _birdview_visible)
        return;
    _presence = presence;
    _audio_items = std::move(items);
    _birdview_visible = session.birdview_visible;
    Q_EMIT changed();
}

QString BottomViewModel::position_label() const {
    return _player ? PlayerTiming::time_label(_player->timing().position) : QString();
}

QString BottomViewModel::duration_label() const {
    return _player ? PlayerTiming::time_label(_player->timing().duration) : QString();
}

void BottomViewModel::toggle_play() {
    if (_player)
        _player->toggle_play();
}
void BottomViewModel::toggle_slow_motion() {
    if (_player)
        _player->toggle_slow_motion();
}
void BottomViewModel::rewind10() {
    if (_player)
        _player->rewind10();
}
void BottomViewModel::rewind5() {
    if (_player)
        _player->rewind5();
}
void BottomViewModel::forward5() {
    if (_player)
        _player->forward5();
}
void BottomViewModel::forward10() {
    if (_player)
        _player->forward10();
}

void BottomViewModel::toggle_live() {
    // The session is null when either the player or its session player is absent, and then the
    // press has no effect.
    if (SessionPlayer* session = _player ? _player->session_player() : nullptr)
        session->setIs_stay_live(!session->is_stay_live());
}

void BottomViewModel::toggle_camera_dialog() {
    if (!_player)
        return;
    _player->set_is_camera_dialog_shown(!_player->is_camera_dialog_shown());
    // Closes the tracking dialog whether the camera dialog was opened or closed, so the two are
    // not left open together.
    _player->set_is_tracking_dialog_shown(false);
}

void BottomViewModel::toggle_tracking_dialog() {
    if (!_player)
        return;
    _player->set_is_tracking_dialog_shown(!_player->is_tracking_dialog_shown());
    _player->set_is_camera_dialog_shown(false);
    _player->set_is_joystick_track_dialog_shown(false);
}

void BottomViewModel::toggle_birdview() {
    if (!_player || !_player->has_valid_view())
        return;
    // A view of another kind fails the cast and is left as it is.
    if (auto* item = dynamic_cast<GLPlayerViewItem*>(_player->getPlayerView()))
        item->toggleBirdview();
    // Reads the new state at once; otherwise the controls would wait for the next player signal.
    refresh();
}

void BottomViewModel::set_selected_audio_stream(int index) {
    // The choice is kept and announced even when no session is there to receive it.
    _selected_audio_stream = index;
    Q_EMIT selected_audio_streamChanged();
    if (SessionPlayer* session = _player ? _player->session_player() : nullptr)
        session->setAudioStreamIndex(index);
}

#include "moc_BottomViewModel.cpp"
