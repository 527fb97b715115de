/*
 * Keeps a copy of the player's state for QML and passes the window's commands on to the player.
 * set_player swaps the player and brings the whole state in line with it; after that,
 * update_status must be called regularly, since it polls the figures and ends the switching and
 * reloading notices. The conflicting producer's id is the exception: it arrives by callback.
 * Resolution changes are decided on the copied flag, not by asking the player.
 */
#include "app/Views/Live/LivePlayerWrapper.hpp"

#include <QPointer>

namespace {

// No value becomes an invalid variant, undefined in QML, while a false stays a valid false; health
// badges need that difference between "Loading" and "Poor".
template <typename T> QVariant variant_of(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

LivePlayerWrapper::LivePlayerWrapper(QObject* parent) : QObject(parent) {}

LivePlayerWrapper::~LivePlayerWrapper() = default;

// A null player is allowed and leaves the wrapper without figures. joystick_mode and is_key must
// be set before this call, because its last step switches the joystick by them.
void LivePlayerWrapper::set_player(std::shared_ptr<LivePlayerControls> player) {
    _player = std::move(player);
    Q_EMIT playerChanged();
    // A notice left from the previous player would otherwise wait for the new one's video.
    set_switching(std::nullopt);
    set_is_reloading(false);
    _conflicting_producer_id_observation.reset();
    if (_player) {
        QPointer<LivePlayerWrapper> self = this;
        _conflicting_producer_id_observation =
            _player->observe_conflicting_producer_id([self](std::optional<QString> id) {
                if (!self)
                    return;
                self->_conflicting_producer_id = std::move(id);
                Q_EMIT self->conflicting_producer_idChanged();
            });
        // The resolution setters compare with this flag, so it must start from the new player's
        // real state.
        set_high_resolution(_player->isHighResolution());
    }
    update_status();
    update_joystick();
}

// Without a player the figures become none. The figures' signals are sent even when nothing
// changed. The clock offset must stay last of the timing figures: LivePlayerViewModel judges the
// strip on its signal.
void LivePlayerWrapper::update_status() {
    const LivePlayerControls* p = _player.get();
    _is_network_healthy =
        p && p->isNetworkHealthAvailable() ? std::optional(p->isNetworkHealthy()) : std::nullopt;
    Q_EMIT is_network_healthyChanged();
    _is_system_healthy =
        p && p->isSystemHealthAvailable() ? std::optional(p->isSystemHealthy()) : std::nullopt;
    Q_EMIT is_system_healthyChanged();
    // Each figure after its own check: timing may come or go between them.
    _lag_seconds = p && p->isTimingAvailable() ? std::optional(p->lag_seconds()) : std::nullopt;
    Q_EMIT lag_secondsChanged();
    _smoothed_lag_seconds =
        p && p->isTimingAvailable() ? std::optional(p->smoothed_lag_seconds()) : std::nullopt;
    Q_EMIT smoothed_lag_secondsChanged();
    _clock_offset_seconds =
        p && p->isTimingAvailable() ? std::optional(p->clock_offset_seconds()) : std::nullopt;
    Q_EMIT clock_offset_secondsChanged();
    // Both notices end at the first update that finds video ready, so they can outlast the video's
    // return by up to one timer interval.
    if (_switching_resolution && p && p->isVideoReady())
        set_switching(std::nullopt);
    if (_is_reloading && p && p->isVideoReady())
        set_is_reloading(false);
}

// Background mode always enables the joystick, foreground only while the window is key, disabled
// never. Both inputs are plain fields, so whoever changes one must call this afterwards.
void LivePlayerWrapper::update_joystick() {
    if (!_player)
        return;
    const bool enable =
        joystick_mode == JoystickMode::background || (joystick_mode == JoystickMode::foreground && is_key);
    if (enable)
        _player->enableJoystick();
    else
        _player->disableJoystick();
}

// The player only offers a toggle, so the guard matters: a second request for low would switch
// back to high. The flag changes at once, before the new picture arrives.
void LivePlayerWrapper::set_resolution_low() {
    if (!_player || !_is_high_resolution)
        return;
    _player->toggleResolution();
    set_high_resolution(false);
    set_switching(QStringLiteral("Low-Res"));
}

void LivePlayerWrapper::set_resolution_high() {
    if (!_player || _is_high_resolution)
        return;
    _player->toggleResolution();
    set_high_resolution(true);
    set_switching(QStringLiteral("High-Res"));
}

// Raised from outside, through the property or directly, and lowered by update_status or a new
// player.
void LivePlayerWrapper::set_is_reloading(bool reloading) {
    _is_reloading = reloading;
    Q_EMIT is_reloadingChanged();
}

QVariant LivePlayerWrapper::network_health() const {
    return variant_of(_is_network_healthy);
}

QVariant LivePlayerWrapper::system_health() const {
    return variant_of(_is_system_healthy);
}

QVariant LivePlayerWrapper::lag() const {
    return variant_of(_lag_seconds);
}

QVariant LivePlayerWrapper::smoothed_lag() const {
    return variant_of(_smoothed_lag_seconds);
}

QVariant LivePlayerWrapper::clock_offset() const {
    return variant_of(_clock_offset_seconds);
}

void LivePlayerWrapper::set_switching(std::optional<QString> value) {
    _switching_resolution = std::move(value);
    Q_EMIT switching_resolutionChanged();
}

void LivePlayerWrapper::set_high_resolution(bool value) {
    _is_high_resolution = value;
    Q_EMIT is_high_resolutionChanged();
}

#include "moc_LivePlayerWrapper.cpp"
