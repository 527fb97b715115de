/*
 * Turns the application state and the open player into one snapshot for the screen, and menu
 * notifications into calls on that player. set_data_store() connects the state and hands over to
 * follow_player(), which moves connections and observers to the current player. Their signals lead
 * to refresh(), which rebuilds the whole snapshot and emits changed only if it differs. The column
 * order is kept outside the snapshot and moves only through update_layout(). Observers capture
 * this object, so they have to be removed before it or the followed player changes.
 */
#include "app/Views/Player/SessionPlayerContainerModel.hpp"

#include "app/Classes/LiveTexts.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include "Classes/CameraViewOptions.hpp"

SessionPlayerContainerModel::~SessionPlayerContainerModel() {
    // Qt drops its own connections with the object, but the centre's observers hold a plain
    // pointer to it and must be removed here.
    unsubscribe();
}

// A pure function of its arguments. Modes other than 1 and 2 count as 0: mode 5 with the tagging
// view visible gives order center, sidebar, width 380 and columns "drawing" and "panel".
SessionPlayerContainerModel::layout_t SessionPlayerContainerModel::layout_for(int mode,
                                                                              bool tagging_view_visible) {
    layout_t layout;
    layout.mode = mode == 1 || mode == 2 ? mode : 0;
    layout.hstack_order =
        layout.mode == 2 ? QStringList{"sidebar", "center"} : QStringList{"center", "sidebar"};
    // Modes 1 and 2 keep their width whatever the tagging view does; in mode 0 the side bar takes
    // space only while that view is visible.
    layout.side_bar_width = layout.mode != 0 ? 470 : tagging_view_visible ? 380 : 0;
    layout.shows_player_controls = layout.mode == 2;
    layout.bottom_bar_hidden = layout.mode != 0;
    // The drawing column changes sides: left in modes 0 and 2, right in mode 1. Mode 1 has nothing
    // on the left and mode 2 nothing on the right.
    layout.left_column = layout.mode == 1 ? QString() : QStringLiteral("drawing");
    layout.right_column = layout.mode == 0   ? QStringLiteral("panel")
                          : layout.mode == 1 ? QStringLiteral("drawing")
                                             : QString();
    return layout;
}

void SessionPlayerContainerModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    // This cuts every connection from the old state to this object; those from the player have
    // another sender and are dropped in follow_player().
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store) {
        connect(_store, &DataStore::playerChanged, this, &SessionPlayerContainerModel::follow_player);
        connect(_store, &DataStore::user_interface_modeChanged, this, &SessionPlayerContainerModel::refresh);
        connect(_store, &DataStore::is_user_readonlyChanged, this, &SessionPlayerContainerModel::refresh);
    }
    Q_EMIT data_storeChanged();
    follow_player();
}

void SessionPlayerContainerModel::follow_player() {
    Player* player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    // Equal pointers are not proof enough. _player turns null by itself when its object is
    // destroyed, so both may be null while observers are still registered; the second test lets
    // that case through to the cleanup. Null with no observers, or the same player with observers,
    // returns at once.
    if (player == _player && (player != nullptr) == !_observers.empty())
        return;
    for (const auto& connection : _player_connections)
        disconnect(connection);
    _player_connections.clear();
    // The old observers go before _player is replaced and before subscribe() adds new ones,
    // otherwise each command would run twice.
    unsubscribe();
    _player = player;
    if (player) {
        // Only what the layout reads: the timing and the transport flags re-evaluate nothing here.
        for (auto signal :
             {&Player::playerviewChanged, &Player::loading_stateChanged,
              &Player::is_camera_dialog_shownChanged, &Player::is_tracking_dialog_shownChanged,
              &Player::is_joystick_track_dialog_shownChanged, &Player::is_color_picker_dialog_shownChanged,
              &Player::is_tagging_view_visibleChanged, &Player::is_playlists_view_visibleChanged})
            _player_connections.push_back(
                connect(player, signal, this, &SessionPlayerContainerModel::refresh));
        // The session player is looked up once, at this point, and its conflict signal is followed
        // for as long as this player is.
        if (SessionPlayer* session = player->session_player())
            _player_connections.push_back(connect(session, &SessionPlayer::conflicting_producer_idChanged,
                                                  this, &SessionPlayerContainerModel::refresh));
        // A non-null player came from _store, so subscribe() can rely on the state being there.
        subscribe();
    }
    Q_EMIT playerChanged();
    // Without a player the column order keeps its last value, while refresh() still runs to reset
    // the snapshot.
    if (player)
        update_layout();
    refresh();
}

void SessionPlayerContainerModel::update_layout() {
    if (!_store)
        return;
    // The order depends on the mode alone, so the tagging argument can be a fixed false.
    QStringList order = layout_for(int(_store->user_interface_mode()), false).hstack_order;
    if (order == _hstack_order)
        return;
    _hstack_order = std::move(order);
    Q_EMIT hstack_orderChanged();
}

// Starts from defaults, so without a player the dialogs, bars and side bar width are off or zero,
// while the mode, the bottom bar and the columns still follow the user-interface mode.
void SessionPlayerContainerModel::refresh() {
    state_t next;
    const int mode = _store ? int(_store->user_interface_mode()) : 0;
    const Player* player = _player;
    const layout_t layout = layout_for(mode, player && player->is_tagging_view_visible());
    next.mode = layout.mode;
    next.bottom_bar_hidden = layout.bottom_bar_hidden;
    next.left_column = layout.left_column;
    next.right_column = layout.right_column;
    if (player) {
        const bool valid = player->has_valid_view();
        next.side_bar_width = layout.side_bar_width;
        next.shows_player_controls = layout.shows_player_controls;
        // The same dialog flags show in one of two places. In mode 1 an open tracking dialog goes
        // to the side bar and needs a valid view; in mode 0 it goes to the centre without that
        // condition.
        next.side_bar_tracking_dialog = valid && mode != 0 && player->is_tracking_dialog_shown();
        next.side_bar_camera_dialog = valid && mode != 0 && player->is_camera_dialog_shown();
        next.side_bar_pages = player->is_tagging_view_visible() || player->is_playlists_view_visible();
        next.bars_active = valid;
        next.center_tracking_dialog = next.mode == 0 && player->is_tracking_dialog_shown();
        next.center_joystick_track_dialog = next.mode == 0 && player->is_joystick_track_dialog_shown();
        next.center_camera_dialog = next.mode == 0 && player->is_camera_dialog_shown();
        next.color_picker_dialog = player->is_color_picker_dialog_shown();
        if (const SessionPlayer* session = player->session_player())
            next.conflict_id = session->conflicting_producer_id();
    }
    // Many signals lead here and several may report one change; comparing whole snapshots keeps
    // QML from re-reading every property for nothing.
    if (next == _state)
        return;
    _state = std::move(next);
    Q_EMIT changed();
}

QString SessionPlayerContainerModel::conflict_text() const {
    if (_state.conflict_id.isEmpty())
        return {};
    // The user is looked up at each read, and a missing one is passed on as an empty optional.
    const auto user = _store ? _store->user() : std::nullopt;
    return LiveTexts::conflict_text(_state.conflict_id, user ? std::optional(user->name) : std::nullopt);
}

void SessionPlayerContainerModel::take_over() {
    // The state's player of this moment: the one the dialog showed for may be gone.
    Player* player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
    if (SessionPlayer* session = player ? player->session_player() : nullptr)
        session->steal();
}

void SessionPlayerContainerModel::on(const QString& name, bool valid_view,
                                     std::function<void(Player&)> command) {
    // The id is stored so that unsubscribe() can remove the observer later.
    _observers.push_back(_center->add_observer(
        name, nullptr, this,
        [this, valid_view, command = std::move(command)](const platform::notification_t&) {
            // The player is read when the notification arrives, not when the observer is added; a
            // destroyed one reads as null and the command is dropped.
            Player* player = _player;
            if (!player || (valid_view && !player->has_valid_view()))
                return;
            command(*player);
        }));
}

void SessionPlayerContainerModel::flip_option(std::atomic<bool> CameraViewOptions::*option) {
    if (GLPlayerView* view = _player ? _player->getPlayerView() : nullptr) {
        // The reference is needed: an atomic cannot be copied, and the flag to flip is the view's
        // own.
        std::atomic<bool>& flag = view->options().*option;
        flag = !flag;
    }
}

void SessionPlayerContainerModel::subscribe() {
    namespace names = NotificationNames;
    // Kept in a member because set_data_store() replaces _store before the observers are removed,
    // and the ids have to go back to the centre that issued them.
    _center = &_store->center();
    // Registered directly rather than through on(), as the command acts on the state and not on
    // the player.
    _observers.push_back(
        _center->add_observer(names::closeSession, nullptr, this, [this](const platform::notification_t&) {
            if (_store && _player)
                _store->close_recording_and_show_dashboard();
        }));
    // Each row pairs a notification with the view option it flips, so a further switch of this
    // kind needs only a further row.
    const std::pair<const QString*, std::atomic<bool> CameraViewOptions::*> flips[] = {
        {&names::toggleWorldCalibration, &CameraViewOptions::showWorldRegistration},
        {&names::toggleRawVideo, &CameraViewOptions::showRawVideo},
        {&names::toggleColorCorrection, &CameraViewOptions::enableColorCorrection},
        {&names::toggleNoClip, &CameraViewOptions::noClip},
        {&names::toggleCrossfade, &CameraViewOptions::enableCrossfade},
        {&names::toggleFPS, &CameraViewOptions::showFPS},
        {&names::togglePTZ, &CameraViewOptions::showPTZ},
        {&names::toggleAllPlayerMarkers, &CameraViewOptions::showAllPlayerMarkers},
        {&names::toggleAllPlayerLabels, &CameraViewOptions::showAllPlayerLabels},
        {&names::toggleMotionTrails, &CameraViewOptions::showMotionTrails},
    };
    // The init-capture copies the member pointer into the handler, because the table is gone once
    // subscribe() returns.
    for (const auto& [name, option] : flips)
        on(*name, true, [this, option = option](Player&) { flip_option(option); });
    // A read-only user may not start a joystick track.
    on(names::createResumeJoystickTrack, false, [this](Player& player) {
        // The right is checked at each command, so a change of it takes effect without subscribing
        // again.
        if (_store && !_store->is_user_readonly())
            player.set_is_joystick_track_dialog_shown(true);
    });
    on(names::toggleUserInterfaceMode, false, [this](Player&) {
        // The state's own mode signal leads only to refresh(); for a player already open, the
        // column order follows the mode through this command.
        update_layout();
        refresh();
    });
    on(names::toggleTaggingView, false, [this](Player& player) {
        // Both side views can be toggled in this mode only; in the others the command is ignored.
        if (_store && _store->user_interface_mode() == DataStore::UserInterfaceMode::Mode0)
            player.toggle_tagging_view();
    });
    on(names::togglePlaylistsView, false, [this](Player& player) {
        if (_store && _store->user_interface_mode() == DataStore::UserInterfaceMode::Mode0)
            player.toggle_playlists_view();
    });
    // The playback commands need a valid view, which on() checks before the handler runs.
    on(names::togglePlay, true, [](Player& player) { player.toggle_play(); });
    on(names::toggleSlowmotion, true, [](Player& player) { player.toggle_slow_motion(); });
    on(names::stepForward, true, [](Player& player) { player.step_forward(); });
    on(names::stepBackward, true, [](Player& player) { player.step_back(); });
    on(names::jumpForward, true, [](Player& player) { player.forward5(); });
    on(names::jumpBackward, true, [](Player& player) { player.rewind5(); });
}

void SessionPlayerContainerModel::unsubscribe() {
    // With no observers the loop never touches _center, so a call while not subscribed, when it is
    // null, does nothing.
    for (const auto id : _observers)
        _center->remove_observer(id);
    // follow_player() reads an empty list as not subscribed, so the ids must not outlive their
    // removal.
    _observers.clear();
    _center = nullptr;
}

#include "moc_SessionPlayerContainerModel.cpp"
