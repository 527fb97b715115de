#pragma once

// What the live windows and their views ask of a live player: its status figures, the
// resolution switch, the joystick input, the wiper, the decoder's reload, the take-over, the
// conflicting producer's id with its changes, the last PTZ position it sent, the picture's item
// and the teardown. `of` adapts the bridge's player; tests hand in a fake.

#include "app/Classes/LiveWindows.hpp"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class LivePlayer;

class LivePlayerControls {
public:
    using ptz_t = std::array<float, 3>;
    // The conflict's change: none when it cleared.
    using conflict_handler_t = std::function<void(std::optional<QString>)>;

    virtual ~LivePlayerControls() = default;

    virtual bool isHighResolution() const = 0;
    virtual bool isVideoReady() const = 0;
    virtual bool isNetworkHealthAvailable() const = 0;
    virtual bool isNetworkHealthy() const = 0;
    virtual bool isSystemHealthAvailable() const = 0;
    virtual bool isSystemHealthy() const = 0;
    virtual bool isTimingAvailable() const = 0;
    virtual double lag_seconds() const = 0;
    virtual double smoothed_lag_seconds() const = 0;
    virtual double clock_offset_seconds() const = 0;
    virtual void toggleResolution() = 0;
    virtual void enableJoystick() = 0;
    virtual void disableJoystick() = 0;
    // Changes from now on, on the main thread, until the token is dropped.
    virtual std::shared_ptr<void> observe_conflicting_producer_id(conflict_handler_t handler) = 0;
    virtual std::optional<ptz_t> getLastPTZ() = 0;
    virtual void startWiper() = 0;
    virtual void reloadEncoder() = 0;
    // Takes the joystick stream over from its other producer at the next registration.
    virtual void steal() = 0;
    // The picture's item; none before the player made it.
    virtual QObject* view_item() const = 0;
    virtual void destroy() = 0;

    // The bridge's player, owned by the adapter; what the player needs kept goes after it.
    static std::shared_ptr<LivePlayerControls> of(std::unique_ptr<LivePlayer> player,
                                                  std::shared_ptr<void> keep = nullptr);
};

enum class JoystickMode { foreground, background, disabled };

// The raw texts; from text, exactly those.
QString text_of(JoystickMode mode);
std::optional<JoystickMode> joystick_mode_from(const QString& text);
QString text_of(LivePlayerType type);
std::optional<LivePlayerType> live_player_type_from(const QString& text);
