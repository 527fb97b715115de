/*
 * Works out what a live window lays over its picture and drives the wrapper's periodic status
 * update. The answers are computed from the wrapper at each read; the constructor relays the
 * wrapper's signals so that QML reads them again. While the view is shown, a timer calls
 * update_status, whose signals come back through those connections. Preset choices go from the
 * helper's callback to the site client.
 */
#include "app/Views/Live/LivePlayerViewModel.hpp"

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/LiveTexts.hpp"

#include <QPointer>

LivePlayerViewModel::LivePlayerViewModel(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)) {
    LivePlayerWrapper* wrapper = _config.wrapper.get();
    // Overlay, notice and conflict text depend on these three states and share one signal.
    for (auto signal :
         {&LivePlayerWrapper::conflicting_producer_idChanged, &LivePlayerWrapper::switching_resolutionChanged,
          &LivePlayerWrapper::is_reloadingChanged})
        connect(wrapper, signal, this, &LivePlayerViewModel::overlayChanged);
    // The three figures come and go together at a status update: one notification for the strip.
    connect(wrapper, &LivePlayerWrapper::clock_offset_secondsChanged, this, [this] {
        const bool shows = shows_timing();
        if (shows != _showed_timing) {
            _showed_timing = shows;
            Q_EMIT shows_timingChanged();
        }
    });
    // The toolbar does not depend on the player itself; a new player is the occasion to ask again
    // whether the user is read-only.
    connect(wrapper, &LivePlayerWrapper::playerChanged, this, &LivePlayerViewModel::needs_toolbarChanged);
}

LivePlayerViewModel::~LivePlayerViewModel() {
    disappeared();
}

void LivePlayerViewModel::appeared() {
    // Held weakly: the helper outlives the view while a callback is pending.
    QPointer<LivePlayerViewModel> self = this;
    _config.color_presets->on_change = [self] {
        if (self)
            self->persist_selected_color_preset();
    };
    // A repeated call renews the callback above but starts no second timer.
    if (_timer_running || !_config.queue)
        return;
    _timer_running = true;
    _status_timer = _config.queue->every(status_interval, [self] {
        if (self)
            self->_config.wrapper->update_status();
    });
}

// Stops the timer only; on_change stays set, so a choice still pending is stored as long as this
// object lives. Calling it twice is harmless, which the destructor relies on.
void LivePlayerViewModel::disappeared() {
    if (!_timer_running)
        return;
    _timer_running = false;
    _status_timer.cancel();
}

void LivePlayerViewModel::persist_selected_color_preset() {
    const auto& source = _config.wrapper->source;
    if (!source)
        return;
    // No site client (no site entered): nothing to store it on.
    CachedApi* api = _config.cached_api ? _config.cached_api() : nullptr;
    if (!api)
        return;
    api->update_color_preset_for_source(*source, _config.color_presets->selected_color_preset());
}

// Only a read-only user at a PTZ or bullet preview goes without a toolbar. With no
// is_user_readonly given, the user counts as allowed to write.
bool LivePlayerViewModel::needs_toolbar() const {
    const bool readonly = _config.is_user_readonly && _config.is_user_readonly();
    return !(readonly && (_config.type == LivePlayerType::camera_preview_ptz ||
                          _config.type == LivePlayerType::camera_preview_bullet));
}

QString LivePlayerViewModel::overlay() const {
    const LivePlayerWrapper& wrapper = *_config.wrapper;
    if (wrapper.conflicting_producer_id())
        return QStringLiteral("conflict");
    if (wrapper.switching_resolution() || wrapper.is_reloading())
        return QStringLiteral("notice");
    return {};
}

// Keeps the same precedence as overlay(), and the two must change together. Switching to "Low-Res"
// during a reload reads "Switching to Low-Res...".
QString LivePlayerViewModel::notice() const {
    const LivePlayerWrapper& wrapper = *_config.wrapper;
    if (wrapper.conflicting_producer_id())
        return {};
    if (wrapper.switching_resolution())
        return QStringLiteral("Switching to ") + *wrapper.switching_resolution() + QStringLiteral("...");
    if (wrapper.is_reloading())
        return QStringLiteral("Reloading...");
    return {};
}

// Tests that the figures are present, not their size: a lag of 0.0 still shows.
bool LivePlayerViewModel::shows_timing() const {
    const LivePlayerWrapper& wrapper = *_config.wrapper;
    return wrapper.has_player() && wrapper.lag_seconds() && wrapper.smoothed_lag_seconds() &&
           wrapper.clock_offset_seconds();
}

QString LivePlayerViewModel::conflict_text() const {
    const auto& id = _config.wrapper->conflicting_producer_id();
    if (!id)
        return {};
    const auto user = _config.user ? _config.user() : std::nullopt;
    return LiveTexts::conflict_text(*id, user ? std::optional(user->name) : std::nullopt);
}

// The conflict overlay is not cleared here; it goes when the player reports the id's change.
void LivePlayerViewModel::take_over() {
    if (const auto& player = _config.wrapper->player())
        player->steal();
}

#include "moc_LivePlayerViewModel.cpp"
