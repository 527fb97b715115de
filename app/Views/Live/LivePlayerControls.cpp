/*
 * Adapts a LivePlayer to the LivePlayerControls interface and converts the joystick modes and
 * player types to and from their raw texts. `of` wraps the player in an adapter that owns it; most
 * calls pass straight through. The adapter adds a teardown that reaches the player once, and an
 * observation of the conflicting producer that lasts as long as its token. The text conversions
 * search one table per enum in both directions, so a listed value survives the round trip.
 */
#include "app/Views/Live/LivePlayerControls.hpp"

#include "Classes/GLPlayerView.hpp"
#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/LivePlayer.hpp"

#include <QPointer>

namespace {

// _player is never null here, because `of` turns a null player away; the forwarding methods rely
// on that.
class bridge_player_t final : public LivePlayerControls {
public:
    bridge_player_t(std::unique_ptr<LivePlayer> player, std::shared_ptr<void> keep)
        : _keep(std::move(keep)), _player(std::move(player)) {}
    // An owner that never called destroy() still gets the player torn down before it is deleted;
    // after an explicit destroy() it is not called again.
    ~bridge_player_t() override {
        if (!_destroyed)
            _player->destroy();
    }

    bool isHighResolution() const override { return _player->isHighResolution(); }
    bool isVideoReady() const override { return _player->isVideoReady(); }
    bool isNetworkHealthAvailable() const override { return _player->isNetworkHealthAvailable(); }
    bool isNetworkHealthy() const override { return _player->isNetworkHealthy(); }
    bool isSystemHealthAvailable() const override { return _player->isSystemHealthAvailable(); }
    bool isSystemHealthy() const override { return _player->isSystemHealthy(); }
    bool isTimingAvailable() const override { return _player->isTimingAvailable(); }
    double lag_seconds() const override { return _player->lag_seconds(); }
    double smoothed_lag_seconds() const override { return _player->smoothed_lag_seconds(); }
    double clock_offset_seconds() const override { return _player->clock_offset_seconds(); }
    void toggleResolution() override { _player->toggleResolution(); }
    void enableJoystick() override { _player->enableJoystick(); }
    void disableJoystick() override { _player->disableJoystick(); }

    std::shared_ptr<void> observe_conflicting_producer_id(conflict_handler_t handler) override {
        // The player signals from its refresh's thread: the handler runs on the main thread.
        auto connection = std::make_shared<QMetaObject::Connection>();
        // The handler runs later from the event loop, so the lambda holds the player weakly and
        // checks it before reading.
        QPointer<LivePlayer> player = _player.get();
        *connection = QObject::connect(
            _player.get(), &LivePlayer::conflicting_producer_idChanged, _player.get(),
            [player, handler = std::move(handler)] {
                if (!player)
                    return;
                // The id is read when the handler runs, not when the signal was sent. Two quick
                // changes therefore give two calls that may both carry the later id. An empty id
                // means that the conflict has cleared.
                const QString id = player->conflicting_producer_id();
                handler(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
            },
            Qt::QueuedConnection);
        // The token's int carries nothing; it gives the shared pointer something to own, so that
        // its deleter disconnects when the last copy goes. That may be after the player is gone,
        // when the connection is already broken and disconnecting does nothing.
        return std::shared_ptr<void>(new int(0), [connection](int* p) {
            QObject::disconnect(*connection);
            delete p;
        });
    }
    std::optional<ptz_t> getLastPTZ() override { return _player->getLastPTZ(); }
    void startWiper() override { _player->startWiper(); }
    void reloadEncoder() override { _player->reloadEncoder(); }
    void steal() override { _player->steal(); }
    // Null when the player has no view yet, and also when its view is not a GLPlayerViewItem.
    QObject* view_item() const override { return dynamic_cast<GLPlayerViewItem*>(_player->getView()); }
    void destroy() override {
        if (_destroyed)
            return;
        _destroyed = true;
        _player->destroy();
    }

private:
    // Declared before _player on purpose: members are destroyed in reverse order, so what the
    // player needs outlives it.
    std::shared_ptr<void> _keep;
    std::unique_ptr<LivePlayer> _player;
    bool _destroyed = false;
};

// Case-sensitive and untrimmed: "background" is found, "Background" is not.
template <typename E, std::size_t N>
std::optional<E> from_text(const QString& text, const std::array<std::pair<E, const char*>, N>& table) {
    for (const auto& [value, raw] : table)
        if (text == QLatin1String(raw))
            return value;
    return std::nullopt;
}

// A value without a row gives an empty text, so a new enumerator needs a row in its table.
template <typename E, std::size_t N>
QString to_text(E value, const std::array<std::pair<E, const char*>, N>& table) {
    for (const auto& [entry, raw] : table)
        if (entry == value)
            return QString::fromLatin1(raw);
    return {};
}

// The count must match the rows: a larger one would compile and add a zero value with a null text.
constexpr std::array<std::pair<JoystickMode, const char*>, 3> joystick_modes{{
    {JoystickMode::foreground, "foreground"},
    {JoystickMode::background, "background"},
    {JoystickMode::disabled, "disabled"},
}};

constexpr std::array<std::pair<LivePlayerType, const char*>, 4> player_types{{
    {LivePlayerType::livestream, "livestream"},
    {LivePlayerType::camera_preview_ptz, "camera_preview_ptz"},
    {LivePlayerType::camera_preview_bullet, "camera_preview_bullet"},
    {LivePlayerType::camera_preview_pano, "camera_preview_pano"},
}};

} // namespace

std::shared_ptr<LivePlayerControls> LivePlayerControls::of(std::unique_ptr<LivePlayer> player,
                                                           std::shared_ptr<void> keep) {
    if (!player)
        return nullptr;
    return std::make_shared<bridge_player_t>(std::move(player), std::move(keep));
}

QString text_of(JoystickMode mode) {
    return to_text(mode, joystick_modes);
}

std::optional<JoystickMode> joystick_mode_from(const QString& text) {
    return from_text(text, joystick_modes);
}

QString text_of(LivePlayerType type) {
    return to_text(type, player_types);
}

std::optional<LivePlayerType> live_player_type_from(const QString& text) {
    return from_text(text, player_types);
}
