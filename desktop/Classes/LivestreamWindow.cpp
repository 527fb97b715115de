/*
 * Carries a live stream's camera position from the stored record into the player and back to the
 * site. The constructor asks for the record and takes the shortcuts; the answer, or the lack of
 * one, leads to record_arrived, which makes the player, hands it to the wrapper and starts a
 * repeating timer. The timer's ticks send the player's last position unless a request is still
 * pending. Callbacks reach the window through a QPointer because they can outlive it, and
 * window_will_close ends both timer and player.
 */
#include "desktop/Classes/LivestreamWindow.hpp"

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/JsonValue.hpp"
#include "desktop/Application/KeyboardShortcuts/Key.hpp"
#include "desktop/Application/KeyboardShortcuts/ModifierFlags.hpp"

#include <QPointer>

namespace {

float number_or(const QVariantMap& record, const char* key, float fallback) {
    const QVariant value = record.value(QLatin1String(key));
    return JsonValue::isNumber(value) ? float(value.toDouble()) : fallback;
}

} // namespace

LivestreamWindow::LivestreamWindow(live_window_services_t services, const LivestreamWindowRequest& request)
    : LivePlayerBaseWindow(std::move(services), request.livestream_friendly_name, LivePlayerType::livestream,
                           QSizeF(480, 270), 16.0 / 9.0),
      _request(request), _livestream_id(request.livestream_id) {
    QPointer<LivestreamWindow> self = this;
    const auto arrived = [self](std::optional<QVariantMap> record) {
        // A closed window may still await deletion, so the pointer test alone would let a late
        // answer give it a player.
        if (self && !self->closed())
            self->record_arrived(record);
    };
    if (CachedApi* api = _services.cached_api ? _services.cached_api() : nullptr)
        api->do_get_one(QStringLiteral("/api/v2/livestreams/") + JsonValue::text(_livestream_id).toUpper(),
                        arrived);
    else
        // No site client: the start position without a record.
        _services.queue->async([arrived] { arrived(std::nullopt); });
    start_timer_100ms();
    using KeyboardShortcuts::Key;
    using KeyboardShortcuts::ModifierFlags;
    _arrow_up_shortcut = KeyboardShortcuts::Shortcut(Key::upArrow, ModifierFlags{ModifierFlags::option});
    _arrow_down_shortcut = KeyboardShortcuts::Shortcut(Key::downArrow, ModifierFlags{ModifierFlags::option});
    // Comes after both arrow shortcuts are set, since the override dereferences them; the base
    // constructor could not have reached this override.
    register_shortcuts();
}

LivestreamWindow::~LivestreamWindow() {
    // Done here because, once the base destructor runs, a virtual call no longer reaches this
    // class's override.
    if (!closed())
        window_will_close();
}

LivePlayerControls::ptz_t LivestreamWindow::initial_ptz(const std::optional<QVariantMap>& record) {
    if (!record)
        return {0, 0, 1};
    return {number_or(*record, "pan", 0), number_or(*record, "tilt", 0), number_or(*record, "zoom", 1)};
}

void LivestreamWindow::record_arrived(const std::optional<QVariantMap>& record) {
    if (!_services.make_player)
        return;
    live_player_request_t made;
    made.frame = QRectF(0, 0, 480, 270);
    made.view_id = _request.view_id;
    made.livestream_id = _request.livestream_id;
    made.recording_id = _request.recording_id;
    made.use_preview = true;
    made.initial_ptz = initial_ptz(record);
    made.distortion = float(_request.distortion);
    made.site_id = _request.site_id;
    _live_player = _services.make_player(made);
    if (!_live_player)
        return;
    // The source and view id are in place before the wrapper receives the player.
    if (_request.source)
        wrapper().source = _request.source;
    wrapper().view_id = _request.view_id;
    wrapper().set_player(_live_player);
    QPointer<LivestreamWindow> self = this;
    _timer_running = true;
    _timer = _services.queue->every(ptz_interval, [self] {
        if (self)
            self->sync_livestream_ptz();
    });
}

void LivestreamWindow::sync_livestream_ptz() {
    if (!_live_player || _patch_in_flight)
        return;
    const auto ptz = _live_player->getLastPTZ();
    if (!ptz)
        return;
    CachedApi* api = _services.cached_api ? _services.cached_api() : nullptr;
    // Leaving before the flag is set matters: with no request there is no answer to clear it, and
    // later ticks would all be skipped.
    if (!api)
        return;
    // One at a time: a slow answer must not let an older position land after a newer one.
    _patch_in_flight = true;
    QPointer<LivestreamWindow> self = this;
    api->_do_request_with_data(QStringLiteral("/api/v2/livestreams/") + JsonValue::text(_livestream_id),
                               "PATCH",
                               QVariantMap{{"pan", (*ptz)[0]}, {"tilt", (*ptz)[1]}, {"zoom", (*ptz)[2]}},
                               [self](std::optional<QVariantMap>) {
                                   // Cleared whatever the answer holds, so a failed request does
                                   // not stop the next tick from sending the current position.
                                   if (self)
                                       self->_patch_in_flight = false;
                               });
}

void LivestreamWindow::register_shortcuts() {
    if (is_user_readonly())
        return;
    want_tag_shortcut();
    // The cast to a base member pointer is valid because the handler is only registered for this
    // object, which is a LivestreamWindow.
    add_shortcut(*_arrow_up_shortcut,
                 static_cast<void (LivePlayerBaseWindow::*)()>(&LivestreamWindow::preset_up));
    add_shortcut(*_arrow_down_shortcut,
                 static_cast<void (LivePlayerBaseWindow::*)()>(&LivestreamWindow::preset_down));
}

void LivestreamWindow::unregister_shortcuts() {
    LivePlayerBaseWindow::unregister_shortcuts();
}

void LivestreamWindow::preset_up() {
    color_presets().change_color_preset_up();
}

void LivestreamWindow::preset_down() {
    color_presets().change_color_preset_down();
}

void LivestreamWindow::window_will_close() {
    if (closed())
        return;
    LivePlayerBaseWindow::window_will_close();
    // Cancelled before the player is released; a request already sent may still answer, but it
    // only resets the flag.
    _timer.cancel();
    _timer_running = false;
    _live_player.reset();
}

#include "moc_LivestreamWindow.cpp"
