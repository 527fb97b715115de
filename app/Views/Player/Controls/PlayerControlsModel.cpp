/*
 * Answers the transport panel's questions straight from the player and keeps no copy of its state.
 * The getters go through `open_player`, so a missing player and one whose session was destroyed
 * look the same to them. `set_player` joins the player's signals into the single `changed`, on
 * which QML reads the properties again. The actions repeat the enabled checks themselves and do
 * not rely on the button being disabled.
 */
#include "app/Views/Player/Controls/PlayerControlsModel.hpp"

PlayerControlsModel::PlayerControlsModel(QObject* parent) : QObject(parent) {}

PlayerControlsModel::~PlayerControlsModel() {
    disconnect_player();
}

void PlayerControlsModel::disconnect_player() {
    for (const auto& connection : _connections)
        QObject::disconnect(connection);
    _connections.clear();
}

void PlayerControlsModel::set_player(Player* player) {
    // Only a different player needs new connections; cutting the old ones first keeps a former
    // player from refreshing the panel.
    if (player != _player) {
        disconnect_player();
        _player = player;
        if (player) {
            const auto refresh = [this] { Q_EMIT changed(); };
            // The view's validity, calibration and bird view have no signals of their own: they
            // change with the loading state, the picture item and the timing's refreshes.
            for (const auto signal :
                 {&Player::timingChanged, &Player::is_playingChanged, &Player::is_camera_dialog_shownChanged,
                  &Player::is_tracking_dialog_shownChanged, &Player::loading_stateChanged,
                  &Player::playerviewChanged})
                _connections.push_back(QObject::connect(player, signal, this, refresh));
            // QPointers are cleared before `destroyed` is emitted, so the getters already see no
            // player when this makes QML read them again.
            _connections.push_back(QObject::connect(player, &QObject::destroyed, this, refresh));
        }
        Q_EMIT playerChanged();
    }
    // Sent for an unchanged player too, so setting it again makes the panel read everything anew.
    Q_EMIT changed();
}

// Callers test the result for null or first call a check that is false without an open player.
Player* PlayerControlsModel::open_player() const {
    Player* player = _player;
    if (!player || !player->session_player() ||
        player->session_player()->loading_state() == SessionPlayer::destroyed)
        return nullptr;
    return player;
}

bool PlayerControlsModel::view_valid() const {
    Player* player = open_player();
    return player && player->has_valid_view();
}

bool PlayerControlsModel::birdview_shown() const {
    // `view_valid` comes first: it is true only with an open player, which makes the use of
    // `_player` after it valid.
    return view_valid() && _player->getPlayerView()->isBirdviewVisible();
}

QString PlayerControlsModel::position_label() const {
    Player* const player = open_player();
    return player ? PlayerTiming::time_label(player->timing().position) : QString();
}

QString PlayerControlsModel::duration_label() const {
    Player* const player = open_player();
    return player ? PlayerTiming::time_label(player->timing().duration) : QString();
}

QString PlayerControlsModel::play_glyph() const {
    Player* const player = open_player();
    // Without an open player the glyph is play, while the time labels are empty.
    return QString(QChar(player && player->is_playing() ? pause : play));
}

bool PlayerControlsModel::shows_camera() const {
    Player* const player = open_player();
    // One view leaves nothing to switch to: the button is absent with 1 view and present with 2.
    return player && player->get_views().size() >= 2;
}

bool PlayerControlsModel::shows_birdview() const {
    Player* const player = open_player();
    // `player` may be null here, but `view_valid` is false then and the right side is not
    // evaluated.
    return view_valid() && player->getPlayerView()->hasFieldCalibration();
}

bool PlayerControlsModel::camera_enabled() const {
    Player* const player = open_player();
    if (!player)
        return false;
    // The camera dialog's own flag is left out on purpose of the rule: the button must stay
    // enabled while its dialog is open, or it could not close it.
    return !birdview_shown() && !player->is_tracking_dialog_shown();
}

bool PlayerControlsModel::birdview_enabled() const {
    Player* const player = open_player();
    // A visible bird view does not disable its own button, so it can be switched off again. The
    // view's validity is not part of this answer.
    return player && !player->is_camera_dialog_shown() && !player->is_tracking_dialog_shown();
}

bool PlayerControlsModel::tracking_enabled() const {
    Player* const player = open_player();
    if (!player)
        return false;
    // Mirrors `camera_enabled`, with the camera dialog as the one that blocks.
    return !birdview_shown() && !player->is_camera_dialog_shown();
}

bool PlayerControlsModel::camera_lit() const {
    Player* const player = open_player();
    return player && player->is_camera_dialog_shown();
}

bool PlayerControlsModel::birdview_lit() const {
    return birdview_shown();
}

bool PlayerControlsModel::tracking_lit() const {
    Player* const player = open_player();
    return player && player->is_tracking_dialog_shown();
}

void PlayerControlsModel::rewind10() {
    Player* const player = open_player();
    if (player)
        player->rewind10();
}

void PlayerControlsModel::rewind5() {
    Player* const player = open_player();
    if (player)
        player->rewind5();
}

void PlayerControlsModel::toggle_play() {
    Player* const player = open_player();
    if (player)
        player->toggle_play();
}

void PlayerControlsModel::forward5() {
    Player* const player = open_player();
    if (player)
        player->forward5();
}

void PlayerControlsModel::forward10() {
    Player* const player = open_player();
    if (player)
        player->forward10();
}

void PlayerControlsModel::toggle_camera_dialog() {
    Player* const player = open_player();
    // Also covers a null `player`, for which `camera_enabled` is false.
    if (!camera_enabled())
        return;
    // The first press opens the dialog and the second closes it; the tracking flag ends up false
    // either way.
    player->set_is_camera_dialog_shown(!player->is_camera_dialog_shown());
    player->set_is_tracking_dialog_shown(false);
}

void PlayerControlsModel::toggle_birdview() {
    Player* const player = open_player();
    // `birdview_enabled` covers the player and the dialogs but not the view, so validity is
    // checked before the player view is used.
    if (!birdview_enabled() || !view_valid())
        return;
    player->getPlayerView()->toggleBirdview();
    // The bird view publishes no change of its own.
    Q_EMIT changed();
}

void PlayerControlsModel::toggle_tracking_dialog() {
    Player* const player = open_player();
    // False without an open player as well, so `player` is not null below.
    if (!tracking_enabled())
        return;
    player->set_is_tracking_dialog_shown(!player->is_tracking_dialog_shown());
    player->set_is_camera_dialog_shown(false);
}

#include "moc_PlayerControlsModel.cpp"
