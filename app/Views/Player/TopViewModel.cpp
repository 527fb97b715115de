/*
 * Derives the top bar's state from the data store and the open player. Their signals lead to
 * refresh(), which gathers the inputs, lets the static presence_for() and other_sessions() work
 * out the result, and emits changed() only when something differs from the kept copy. Buffering is
 * the exception: it is read from the player on request, so its signal is passed straight on. The
 * drop-down flags stand apart from refresh(); the methods that set them emit changed() themselves.
 */
#include "app/Views/Player/TopViewModel.hpp"

#include <QUuid>

#include <algorithm>

TopViewModel::presence_t TopViewModel::presence_for(const inputs_t& state) {
    presence_t presence;
    // With the open session among the active ones, a count of 2 leaves one to switch to and a
    // count of 1 leaves none.
    presence.live_session_switcher = state.has_recording && state.is_live && state.active_sessions >= 2;
    presence.ptz_selector = state.has_player && state.has_recording && !state.is_readonly && state.is_live;
    presence.track_stop = state.has_player && state.is_tracking;
    presence.spinner_and_buffer_bar = state.has_player;
    return presence;
}

QList<Session> TopViewModel::other_sessions(const QList<Session>& active, bool has_recording,
                                            const QString& recording_id) {
    QList<Session> others;
    // An empty id would match no session, so the open one would be offered as another.
    if (!has_recording || recording_id.isEmpty())
        return others;
    // Both sides are lowered so that the spelling of the id does not matter. The comparison is
    // still on text: an id written with braces would match nothing.
    const QString open = recording_id.toLower();
    for (const Session& session : active)
        if (session.id.toString(QUuid::WithoutBraces).toLower() != open)
            others.append(session);
    return others;
}

void TopViewModel::set_data_store(DataStore* store) {
    const bool changed = _open.set_store(store, [this] {
        // The braced list compiles only while the four signals share one signature; one with other
        // parameters needs its own call.
        for (auto signal : {&DataStore::recordingChanged, &DataStore::recording_idChanged,
                            &DataStore::active_sessionsChanged, &DataStore::is_user_readonlyChanged})
            _open.watch_store(signal, [this] { refresh(); });
    });
    if (changed)
        Q_EMIT data_storeChanged();
}

void TopViewModel::follow_player() {
    // refresh() keeps no copy of the buffering state and would find no difference, so changed() is
    // emitted directly.
    _open.watch_player(&Player::is_bufferingChanged, [this] { Q_EMIT changed(); });
    // The session player does not announce its tracking: the timing's pace picks it up,
    // without reading the rest again on every refresh.
    _open.watch_player(&Player::timingChanged, [this] {
        if (is_tracking() != _presence.track_stop)
            refresh();
    });
    refresh();
    // Emitted even if refresh() found nothing new: the player now followed may differ from the
    // last one in is_buffering, which refresh() does not compare.
    Q_EMIT changed();
}

void TopViewModel::refresh() {
    inputs_t state;
    Player* player = _open.player();
    const bool has_recording = _open.store() && !_open.store()->recording().isNull();
    state.has_player = player != nullptr;
    state.has_recording = has_recording;
    state.is_live = has_recording && _open.store()->recording().isLive();
    state.is_readonly = _open.store() && _open.store()->is_user_readonly();
    state.active_sessions = _open.store() ? int(_open.store()->active_sessions().size()) : 0;
    state.is_tracking = is_tracking();
    const presence_t presence = presence_for(state);
    const QString title = player ? player->get_title() : QString();
    int ptz_views = 0;
    if (has_recording) {
        const auto views = _open.store()->recording().views();
        ptz_views =
            int(std::count_if(views.begin(), views.end(), [](const auto& view) { return view.is_ptz; }));
    }
    auto others = _open.store() ? other_sessions(_open.store()->active_sessions(), has_recording,
                                                 _open.store()->recording_id())
                                : QList<Session>();
    if (presence == _presence && title == _title && ptz_views == _ptz_views && others == _other_sessions)
        return;
    _presence = presence;
    _title = title;
    _ptz_views = ptz_views;
    _other_sessions = std::move(others);
    Q_EMIT changed();
}

bool TopViewModel::is_tracking() const {
    const Player* player = _open.player();
    return player && player->session_player() && player->session_player()->is_tracking();
}

QStringList TopViewModel::other_session_labels() const {
    QStringList labels;
    for (const Session& session : _other_sessions)
        labels.append(session.name + QStringLiteral(" (") + session.court.name + QStringLiteral(")"));
    return labels;
}

void TopViewModel::close() {
    if (_open.store())
        _open.store()->close_recording_and_show_dashboard();
}

void TopViewModel::toggle_live_session_selector() {
    if (Player* player = _open.player())
        player->try_close_active_dialog();
    _is_ptz_selector_shown = false;
    _is_live_session_selector_shown = !_is_live_session_selector_shown;
    Q_EMIT changed();
}

void TopViewModel::toggle_ptz_selector() {
    if (Player* player = _open.player())
        player->try_close_active_dialog();
    _is_ptz_selector_shown = !_is_ptz_selector_shown;
    _is_live_session_selector_shown = false;
    Q_EMIT changed();
}

void TopViewModel::choose_session(int index) {
    if (index < 0 || index >= _other_sessions.size())
        return;
    // Copied out before the switch: the store's signals may run refresh(), which replaces
    // _other_sessions.
    const QUuid id = _other_sessions[index].id;
    if (_open.store())
        _open.store()->switch_to_other_session(id);
    _is_live_session_selector_shown = !_is_live_session_selector_shown;
    Q_EMIT changed();
}

void TopViewModel::ptz_chosen() {
    _is_ptz_selector_shown = false;
    Q_EMIT changed();
}

void TopViewModel::stop_track() {
    if (Player* player = _open.player())
        player->stop_recording_track();
    // Tracking is not announced by a signal, so it is read again here instead of waiting for the
    // next timing change.
    refresh();
}

#include "moc_TopViewModel.cpp"
