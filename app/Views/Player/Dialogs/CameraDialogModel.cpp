/*
 * Builds the list of camera icons from the player's views and carries out a choice among them.
 * Changes of recording, player, dialog visibility or current view end in rebuild(), which replaces
 * _views and _icons together, so an index from QML refers to the same view in both. A choice
 * switches the view, rebuilds, and schedules the closing of the dialog on the store's queue.
 */
#include "app/Views/Player/Dialogs/CameraDialogModel.hpp"

#include <QVariantMap>

CameraDialogModel::~CameraDialogModel() {
    // The delayed callback holds the player and not this model, so it would still close the dialog
    // after the model is gone.
    _pending_clear.cancel();
}

QString CameraDialogModel::image_for(const KorvaneView& view) {
    // Exactly 0.5 counts as the upper half. The half matters only for PTZ and pano views; PTZ is
    // tested first and wins when both flags are set.
    const bool lower_half = view.icon.y > 0.5f;
    if (view.is_ptz)
        return lower_half ? QStringLiteral("camera-icon-ptz-up") : QStringLiteral("camera-icon-ptz-down");
    if (view.is_pano)
        return lower_half ? QStringLiteral("camera-icon-pano-up") : QStringLiteral("camera-icon-pano-down");
    // The name is matched by substring without regard to case, and "feed" is tested before "tv":
    // "TV Feed" gets the feed icon.
    const QString name = view.name.toLower();
    if (name.contains(QLatin1String("feed")))
        return QStringLiteral("camera-icon-feed-up");
    if (name.contains(QLatin1String("tv")))
        return QStringLiteral("camera-icon-tv-up");
    return QStringLiteral("camera-icon");
}

bool CameraDialogModel::is_selected(const KorvaneView& view, bool has_valid_view,
                                    const std::optional<QString>& current_view_id) {
    if (!has_valid_view)
        return false;
    // An empty id becomes an absent one, as selected() does for the current id, so that the two
    // can compare equal.
    const std::optional<QString> id = view.id.isEmpty() ? std::nullopt : std::optional(view.id);
    return id == current_view_id;
}

void CameraDialogModel::set_data_store(DataStore* store) {
    if (_open.set_store(store,
                        [this] { _open.watch_store(&DataStore::recordingChanged, [this] { rebuild(); }); }))
        Q_EMIT data_storeChanged();
}

void CameraDialogModel::follow_player() {
    _open.watch_player(&Player::is_camera_dialog_shownChanged, [this] { shown_changed(); });
    // The ring follows the view on screen while the dialog shows.
    _open.watch_player(&Player::playerviewChanged, [this] {
        if (_open.player() && _open.player()->is_camera_dialog_shown())
            rebuild();
    });
    // Covers a player that arrives with its dialog already shown, for which no change signal would
    // come.
    shown_changed();
}

void CameraDialogModel::shown_changed() {
    // Each appearance starts afresh; a clear still pending from the last choice would close it.
    if (_open.player() && _open.player()->is_camera_dialog_shown()) {
        _pending_clear.cancel();
        _the_id = 0;
    }
    rebuild();
}

bool CameraDialogModel::selected(const KorvaneView& view) const {
    const Player* player = _open.player();
    if (!player)
        return false;
    const QString current = player->current_view_id();
    return is_selected(view, player->has_valid_view(),
                       current.isEmpty() ? std::nullopt : std::optional(current));
}

void CameraDialogModel::rebuild() {
    _views = _open.player() ? _open.player()->get_views() : QList<KorvaneView>();
    QVariantList icons;
    for (const KorvaneView& view : _views)
        icons.append(QVariantMap{{"image", image_for(view)},
                                 {"x", view.icon.x},
                                 {"y", view.icon.y},
                                 {"angle", view.icon.angle},
                                 {"selected", selected(view)},
                                 {"view_id", view.id}});
    _icons = std::move(icons);
    Q_EMIT iconsChanged();
}

void CameraDialogModel::choose(int index) {
    Player* player = _open.player();
    if (!player || !_open.store() || index < 0 || index >= _views.size())
        return;
    // A copy, because a rebuild() run during set_view() would replace _views and leave a reference
    // dangling.
    const KorvaneView view = _views[index];
    if (selected(view))
        return;
    player->set_view(view);
    // Raised before rebuild(), whose iconsChanged also announces the_id.
    ++_the_id;
    rebuild();
    // A second choice restarts the wait: one made 200 ms after the first closes the dialog 500 ms
    // after that first.
    _pending_clear.cancel();
    _pending_clear = _open.store()->queue().after(clear_delay, [player = QPointer<Player>(player)] {
        if (player)
            player->set_is_camera_dialog_shown(false);
    });
}

void CameraDialogModel::cancel() {
    if (Player* player = _open.player())
        player->set_is_camera_dialog_shown(false);
}

#include "moc_CameraDialogModel.cpp"
