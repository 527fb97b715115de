/*
 * Lists the current view's resumable tracks and starts recording into a new or an existing one.
 * Each showing runs load(), which rebuilds tracks and labels and resets the form. create() posts a
 * stream under an id made here and waits for the answer, while resume() uses a listed track
 * directly; both finish in start_and_close(). The request counter ties an answer to the showing
 * that asked for it.
 */
#include "app/Views/Player/Dialogs/JoystickTrackDialogModel.hpp"

#include "app/Classes/CachedApi.hpp"
#include "app/Views/Player/BlankTrimmed.hpp"

#include <algorithm>

namespace {

QString lower_text(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

std::optional<QUuid> parsed(const QString& text) {
    // Malformed text parses to a null id, which is turned into none so that callers have a single
    // test for failure.
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}

} // namespace

std::vector<Track> JoystickTrackDialogModel::tracks_for_view(const std::vector<Track>& streams,
                                                             const std::optional<QString>& view_id) {
    std::vector<Track> tracks;
    for (const Track& track : streams) {
        const QString own = QString::fromStdString(track.viewID()).toLower();
        // An empty view id counts as absent, so tracks without a view are listed when there is no
        // current view.
        const std::optional<QString> id = own.isEmpty() ? std::nullopt : std::optional(own);
        const std::optional<QString> wanted = view_id ? std::optional(view_id->toLower()) : std::nullopt;
        if (id == wanted && !track.is_sensor())
            tracks.push_back(track);
    }
    // Names compare byte by byte, so in this descending order "ball" comes before "Serve". Tracks
    // with equal names keep the order of the streams.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const Track& a, const Track& b) { return a.friendly_name() > b.friendly_name(); });
    return tracks;
}

QStringList JoystickTrackDialogModel::labels_for(const std::vector<Track>& tracks) {
    if (tracks.empty())
        return {QStringLiteral("No tracks available")};
    // The prompt takes index 0, which shifts the tracks by one: the label at index 2 belongs to
    // tracks[1]. resume() undoes this shift.
    QStringList labels{QStringLiteral("Choose a track")};
    for (const Track& track : tracks)
        labels.append(QString::fromStdString(track.friendly_name()));
    return labels;
}

QString JoystickTrackDialogModel::trimmed_name(const QString& text) {
    return blank_trimmed(text);
}

QVariantMap JoystickTrackDialogModel::new_stream(const QUuid& id, const QString& friendly_name,
                                                 const QUuid& view_id) {
    // The name built here must match the one create() passes to start_and_close(), since that one
    // is put together again from the id and not read from the answer.
    return {{"id", lower_text(id)},
            {"friendly_name", trimmed_name(friendly_name)},
            {"has_players", false},
            {"kind", QStringLiteral("joystick")},
            {"name", QStringLiteral("joystick_") + lower_text(id)},
            {"offset_seconds", 0},
            {"view_id", lower_text(view_id)}};
}

void JoystickTrackDialogModel::set_data_store(DataStore* store) {
    if (_open.set_store(store))
        Q_EMIT data_storeChanged();
}

void JoystickTrackDialogModel::follow_player() {
    _open.watch_player(&Player::is_joystick_track_dialog_shownChanged, [this] { shown_changed(); });
    // A player whose dialog is already showing would otherwise get no load().
    shown_changed();
}

void JoystickTrackDialogModel::shown_changed() {
    if (_open.player() && _open.player()->is_joystick_track_dialog_shown())
        load();
}

void JoystickTrackDialogModel::load() {
    _tracks.clear();
    if (_open.store() && !_open.store()->recording().isNull()) {
        const QString current = _open.player() ? _open.player()->current_view_id() : QString();
        _tracks = tracks_for_view(_open.store()->recording().trackingStreams(),
                                  current.isEmpty() ? std::nullopt : std::optional(current));
    }
    _labels = labels_for(_tracks);
    // Each showing starts with an empty name and no choice.
    _name.clear();
    _selected_index = 0;
    _creating = false;
    // Makes an answer still on its way stale. Since _creating is cleared as well, the new showing
    // can create at once without waiting for it.
    ++_request;
    Q_EMIT changed();
}

void JoystickTrackDialogModel::set_selected_index(int index) {
    // With three labels, 5 becomes 2 and -1 becomes 0. Before the first load() there are no
    // labels, and the inner max keeps the upper bound at 0, as std::clamp needs bounds in order.
    _selected_index = std::clamp(index, 0, int(std::max<qsizetype>(_labels.size() - 1, 0)));
    Q_EMIT changed();
}

void JoystickTrackDialogModel::set_new_track_friendly_name(const QString& name) {
    _name = name;
    Q_EMIT changed();
}

void JoystickTrackDialogModel::create() {
    if (!create_enabled() || !_open.store() || !_open.player())
        return;
    CachedApi* api = _open.store()->cached_api();
    const QString friendly_name = trimmed_name(_name);
    // Both ids must parse, because they go into the request's path and body; otherwise nothing is
    // sent and the state stays unchanged.
    const auto view_id = parsed(_open.player()->current_view_id());
    const auto recording_id = parsed(_open.store()->recording_id());
    if (!api || friendly_name.isEmpty() || !view_id || !recording_id)
        return;
    // Choosing the id here lets the callback start the track without reading the answer's content.
    const QUuid id = QUuid::createUuid();
    _creating = true;
    // The callback keeps this number: if it took 4 and a load() has since moved the counter to 5,
    // the answer is dropped.
    const quint64 request = ++_request;
    Q_EMIT changed();
    api->_do_request_with_data(
        QStringLiteral("/api/v2/recordings/%1/tracking-streams").arg(lower_text(*recording_id)), "POST",
        new_stream(id, friendly_name, *view_id),
        [self = QPointer<JoystickTrackDialogModel>(this), request, id](std::optional<QVariantMap> answer) {
            if (!self || request != self->_request)
                return;
            // Cleared before the answer is looked at, so success and failure both end the waiting
            // state.
            self->_creating = false;
            Q_EMIT self->changed();
            if (answer)
                self->start_and_close(id, QStringLiteral("joystick_") + lower_text(id));
        });
}

void JoystickTrackDialogModel::resume() {
    // Index 0 is the prompt and no track. With two tracks the valid choices are 1 and 2, read from
    // _tracks[0] and _tracks[1].
    if (_selected_index < 1 || std::size_t(_selected_index) > _tracks.size())
        return;
    const Track& track = _tracks[std::size_t(_selected_index - 1)];
    const auto id = parsed(QString::fromStdString(track.ID()));
    // A track without a usable id, name or friendly name is not started, and the dialog stays
    // open.
    if (!id || track.name().empty() || track.friendly_name().empty())
        return;
    start_and_close(*id, QString::fromStdString(track.name()));
}

void JoystickTrackDialogModel::cancel() {
    if (Player* player = _open.player())
        player->set_is_joystick_track_dialog_shown(false);
}

void JoystickTrackDialogModel::start_and_close(const QUuid& id, const QString& name) {
    Player* player = _open.player();
    // The player is looked up afresh, as it may have gone while a request was out; then nothing is
    // started.
    if (!player)
        return;
    player->start_recording_track(id, name);
    player->set_is_joystick_track_dialog_shown(false);
}

#include "moc_JoystickTrackDialogModel.cpp"
