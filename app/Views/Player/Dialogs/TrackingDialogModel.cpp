/*
 * Loads the open player's tracking state into members, lets the dialog edit them and writes them
 * back in submit(). appear() fills the tracks, then the labels, index, offset and options, and the
 * later steps read what the earlier ones left. Edits stay in the members, save for
 * update_offset(), which also tells the session player. Labels, index and tracks share one
 * numbering: label 0 stands for no track and label n for _tracks[n - 1], while ticks are positions
 * in _multiselect_items. The sync steps emit nothing and leave the changed signal to their caller.
 */
#include "app/Views/Player/Dialogs/TrackingDialogModel.hpp"

#include "Classes/SitesMonitor.hpp"
#include "Classes/TrackingDataFrame.hpp"

#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Unicode scalar values of the canonical form: UTF-16 units would misorder names beyond the
// basic plane.
QList<uint> sort_key(const std::string& name) {
    // Composition makes equal-looking names give equal keys: "e" followed by U+0301 and the single
    // U+00E9 both become 0xE9.
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C).toUcs4();
}

} // namespace

void TrackingDialogModel::set_data_store(DataStore* store) {
    if (_store == store)
        return;
    // Only the pointer changes here; the lists keep their content until appear() runs.
    _store = store;
    Q_EMIT data_storeChanged();
}

Player* TrackingDialogModel::player() const {
    // The cast gives null for an object of another type as well as for none, so callers test the
    // result.
    return _store ? qobject_cast<Player*>(_store->player()) : nullptr;
}

// The pointer leads into _tracks and holds only until get_tracks() refills it. With three tracks,
// index 3 gives _tracks[2], while 0 and 4 give null.
const Track* TrackingDialogModel::chosen_track() const {
    if (_selected_index <= 0 || std::size_t(_selected_index) > _tracks.size())
        return nullptr;
    return &_tracks[std::size_t(_selected_index - 1)];
}

bool TrackingDialogModel::chosen_track_has_zoom() const {
    const Track* track = chosen_track();
    return track && track->has_zoom();
}

bool TrackingDialogModel::chosen_track_has_players() const {
    const Track* track = chosen_track();
    return track && track->has_players();
}

void TrackingDialogModel::appear() {
    get_tracks();
    add_labels_to_dropdown();
    sync_selected_index();
    sync_offset();
    sync_multiselect_and_follow_options();
    Q_EMIT changed();
}

void TrackingDialogModel::get_tracks() {
    _tracks.clear();
    const Recording recording = _store ? _store->recording() : Recording();
    if (recording.isNull())
        return;
    const Player* current = player();
    const QString view_id = current ? current->current_view_id() : QString();
    // The key is kept beside its track so that each name is normalized once, not at every
    // comparison of the sort. While the view's id is unknown, only tracks without a view id are
    // kept.
    std::vector<std::pair<QList<uint>, Track>> kept;
    for (Track& track : recording.trackingStreams()) {
        const QString track_view = QString::fromStdString(track.viewID());
        // Ids are UUID texts, whose letter case means nothing.
        if (track_view.isEmpty() ||
            (!view_id.isEmpty() && track_view.compare(view_id, Qt::CaseInsensitive) == 0))
            kept.emplace_back(sort_key(track.friendly_name()), std::move(track));
    }
    // Keys compare value by value, so "alpha" (0x61) comes before "Beta" (0x42) in this descending
    // order. Tracks with equal names stay in the recording's order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    _tracks.reserve(kept.size());
    for (auto& [key, track] : kept)
        _tracks.push_back(std::move(track));
}

void TrackingDialogModel::add_labels_to_dropdown() {
    _dropdown_labels.clear();
    if (_tracks.empty()) {
        // This lone entry takes position 0, so index 0 means no track whether or not the list is
        // empty.
        _dropdown_labels.push_back(QStringLiteral("No tracks available"));
        return;
    }
    _dropdown_labels.push_back(QStringLiteral("Choose a track"));
    for (const Track& track : _tracks)
        _dropdown_labels.push_back(QString::fromStdString(track.friendly_name()));
}

void TrackingDialogModel::sync_selected_index() {
    const Player* current = player();
    const SessionPlayer* session = current ? current->session_player() : nullptr;
    const QString followed = session ? session->selectedTrackForFollow() : QString();
    if (followed.isEmpty())
        return;
    // The followed track is matched by name(), not by the friendly name the labels show.
    const std::string name = followed.toStdString();
    const auto found = std::find_if(_tracks.begin(), _tracks.end(),
                                    [&](const Track& track) { return track.name() == name; });
    // The added 1 skips the placeholder label: a match at the first track gives 1. A followed
    // track that is not in the list gives 0.
    _selected_index = found == _tracks.end() ? 0 : int(found - _tracks.begin()) + 1;
}

void TrackingDialogModel::sync_offset() {
    const Track* track = chosen_track();
    const Player* current = player();
    const SessionPlayer* session = current ? current->session_player() : nullptr;
    // Without a track or a session player the offset reads as zero.
    _offset_seconds = track && session ? session->offsetForTrack(*track) : 0.0f;
}

void TrackingDialogModel::sync_multiselect_and_follow_options() {
    const Track* track = chosen_track();
    // With no track there is nothing to follow, so items, ticks and both switches are reset
    // together.
    if (!track) {
        _multiselect_items.clear();
        _selected.clear();
        _follow_pan_tilt = false;
        _follow_zoom = false;
        return;
    }
    const Player* current = player();
    GLPlayerView* view = current ? current->getPlayerView() : nullptr;
    const SessionPlayer* session = current ? current->session_player() : nullptr;
    if (view) {
        _follow_pan_tilt = view->options().autoFollowPanTilt;
        // The view's zoom option counts only if the track has zoom data; otherwise the switch
        // shows off even while the option is on.
        _follow_zoom = chosen_track_has_zoom() && view->options().autoFollowZoom;
    } else {
        _follow_pan_tilt = false;
        _follow_zoom = false;
    }
    const auto frame = session ? session->getCurrentTrackingDataFrame() : nullptr;
    if (!frame)
        return;
    // Ticks are positions, so they must go before the item list is replaced, or they would point
    // at other players.
    _selected.clear();
    if (!chosen_track_has_players()) {
        _multiselect_items.clear();
        return;
    }
    _multiselect_items = frame->getItemsForTrack(*track);
    const std::vector<TrackedItem> followed =
        view ? view->options().followItems() : std::vector<TrackedItem>();
    // Ticks are rebuilt by comparing ids, because positions may differ between frames. With ids A,
    // B, C in the frame and B, D followed, _selected becomes {1}; D has no row and gets no tick.
    for (std::size_t i = 0; i < _multiselect_items.size(); ++i) {
        const std::string& id = _multiselect_items[i].ID();
        if (std::any_of(followed.begin(), followed.end(),
                        [&](const TrackedItem& item) { return item.ID() == id; }))
            _selected.push_back(i);
    }
}

void TrackingDialogModel::choose(int index) {
    // The bound is the label count, so index 0 is accepted and takes the dialog back to no track.
    if (index < 0 || index >= _dropdown_labels.size())
        return;
    _selected_index = index;
    sync_offset();
    sync_multiselect_and_follow_options();
    Q_EMIT changed();
}

void TrackingDialogModel::update_offset(float value) {
    _offset_seconds = value;
    const Track* track = chosen_track();
    const Player* current = player();
    // The value is kept in the member either way; the session player hears it only when a track is
    // chosen, since the offset belongs to a track.
    if (SessionPlayer* session = current ? current->session_player() : nullptr; track && session)
        session->changeOffset(value, *track);
    Q_EMIT changed();
}

void TrackingDialogModel::clear_ticks() {
    _selected.clear();
    _all_players_selected = false;
}

void TrackingDialogModel::set_follow_pan_tilt(bool on) {
    _follow_pan_tilt = on;
    // Only switching on drops the ticks, as following the track excludes following players.
    // Switching off leaves them, and pan/tilt and zoom may be on together.
    if (on)
        clear_ticks();
    Q_EMIT changed();
}

void TrackingDialogModel::set_follow_zoom(bool on) {
    _follow_zoom = on;
    if (on)
        clear_ticks();
    Q_EMIT changed();
}

void TrackingDialogModel::on_row_clicked(int position) {
    if (position < 0 || std::size_t(position) >= _multiselect_items.size())
        return;
    const auto at = std::find(_selected.begin(), _selected.end(), std::size_t(position));
    if (at != _selected.end())
        _selected.erase(std::remove(_selected.begin(), _selected.end(), std::size_t(position)),
                        _selected.end());
    else
        _selected.push_back(std::size_t(position));
    // Each position occurs at most once in _selected, so equal sizes mean that every row is
    // ticked. With three rows and ticks {0, 2}, a click on 1 gives {0, 2, 1} and sets the flag; a
    // further click on 0 gives {2, 1} and clears it.
    _all_players_selected = _selected.size() == _multiselect_items.size();
    if (!_multiselect_items.empty()) {
        // An untick counts as well: any accepted click turns following of the track off.
        _follow_pan_tilt = false;
        _follow_zoom = false;
    }
    Q_EMIT changed();
}

void TrackingDialogModel::toggle_all_players() {
    _all_players_selected = !_all_players_selected;
    // Emptying first keeps positions unique when some rows were ticked already; the refill then
    // runs in row order.
    _selected.clear();
    if (_all_players_selected) {
        for (std::size_t i = 0; i < _multiselect_items.size(); ++i)
            _selected.push_back(i);
        _follow_pan_tilt = false;
        _follow_zoom = false;
    }
    Q_EMIT changed();
}

bool TrackingDialogModel::submit() {
    Player* current = player();
    SessionPlayer* session = current ? current->session_player() : nullptr;
    // With no session player there is nothing to apply, which counts as success and lets ok()
    // close the dialog.
    if (!session)
        return true;
    const Track* track = chosen_track();
    if (!track) {
        session->deselectTrackForFollow();
        session->unsetFollowItems();
        return true;
    }
    // The follow choices are applied before the offset is tried, so they stand even if posting
    // fails.
    session->selectTrackForFollow(*track, _follow_pan_tilt, _follow_zoom);
    std::vector<TrackedItem> items;
    items.reserve(_selected.size());
    // The positions are in range because wherever the items are replaced or emptied, the ticks are
    // cleared too.
    for (std::size_t position : _selected)
        items.push_back(_multiselect_items[position]);
    session->setFollowItems(items);

    // An empty reason means success; the notice, the log line and the return value all derive from
    // it.
    QString reason;
    const auto site = _store->siteID();
    const auto monitor = _store->sites_monitor();
    if (!site)
        reason = QStringLiteral("no site is selected");
    else if (!monitor)
        reason = QStringLiteral("the sites are not monitored yet");
    else
        try {
            // The site id is passed as upper-case text without braces. An exception from here
            // becomes the reason instead of leaving submit().
            _store->recording().postOffset(_offset_seconds, *track,
                                           site->toString(QUuid::WithoutBraces).toUpper(), *monitor);
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        }
    // Success empties the notice, so a message from an earlier attempt disappears.
    _notice = reason.isEmpty() ? QString() : QStringLiteral("The offset could not be saved: %1.").arg(reason);
    if (!reason.isEmpty())
        _store->print(QStringLiteral("tracking offset %1 s of track %2 not posted: %3")
                          .arg(double(_offset_seconds))
                          .arg(QString::fromStdString(track->name()), reason));
    Q_EMIT changed();
    return reason.isEmpty();
}

void TrackingDialogModel::ok() {
    // On failure the dialog stays up, which leaves the notice in view.
    if (submit())
        cancel();
}

void TrackingDialogModel::cancel() {
    // This only lowers the player's flag, so ok() can use it as its closing step. Offsets already
    // given to the session player are not taken back.
    if (Player* current = player())
        current->set_is_tracking_dialog_shown(false);
}

QVariantList TrackingDialogModel::rows() const {
    QVariantList list;
    // The list is built anew at each read. _selected is in tick order, not sorted, hence the
    // search for each row: ticks {2, 0} mark the first and third rows.
    for (std::size_t i = 0; i < _multiselect_items.size(); ++i)
        list.push_back(
            QVariantMap{{QStringLiteral("text"), QString::fromStdString(_multiselect_items[i].label())},
                        {QStringLiteral("is_selected"),
                         std::find(_selected.begin(), _selected.end(), i) != _selected.end()}});
    return list;
}

#include "moc_TrackingDialogModel.cpp"
