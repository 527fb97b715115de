#pragma once

// A live window's view model over its player: the player's health, lag and clock offset copied
// in at each status update, the resolution switch and the reload until video is back, the
// conflicting producer's id as the player changes it, and the joystick input switched from the
// joystick mode and the window's key state. Every assignment of a status value notifies its own
// signal, so that each overlay redraws only for its own figure. Main thread only.

#include "app/Classes/Source.hpp"
#include "app/Views/Live/LivePlayerControls.hpp"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class LivePlayerWrapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool has_player READ has_player NOTIFY playerChanged)
    Q_PROPERTY(QObject* player_view READ player_view NOTIFY playerChanged)
    Q_PROPERTY(bool is_high_resolution READ is_high_resolution NOTIFY is_high_resolutionChanged)
    // Undefined while there is no figure.
    Q_PROPERTY(QVariant is_network_healthy READ network_health NOTIFY is_network_healthyChanged)
    Q_PROPERTY(QVariant is_system_healthy READ system_health NOTIFY is_system_healthyChanged)
    Q_PROPERTY(QVariant lag_seconds READ lag NOTIFY lag_secondsChanged)
    Q_PROPERTY(QVariant smoothed_lag_seconds READ smoothed_lag NOTIFY smoothed_lag_secondsChanged)
    Q_PROPERTY(QVariant clock_offset_seconds READ clock_offset NOTIFY clock_offset_secondsChanged)
    Q_PROPERTY(QString switching_resolution READ switching_text NOTIFY switching_resolutionChanged)
    Q_PROPERTY(bool is_reloading READ is_reloading WRITE set_is_reloading NOTIFY is_reloadingChanged)
    Q_PROPERTY(QString conflicting_producer_id READ conflict_text NOTIFY conflicting_producer_idChanged)

public:
    explicit LivePlayerWrapper(QObject* parent = nullptr);
    ~LivePlayerWrapper() override;

    void set_player(std::shared_ptr<LivePlayerControls> player);
    Q_INVOKABLE void update_status();
    Q_INVOKABLE void update_joystick();
    Q_INVOKABLE void set_resolution_low();
    Q_INVOKABLE void set_resolution_high();

    const std::shared_ptr<LivePlayerControls>& player() const { return _player; }
    bool has_player() const { return _player != nullptr; }
    QObject* player_view() const { return _player ? _player->view_item() : nullptr; }
    bool is_high_resolution() const { return _is_high_resolution; }
    std::optional<bool> is_network_healthy() const { return _is_network_healthy; }
    std::optional<bool> is_system_healthy() const { return _is_system_healthy; }
    std::optional<double> lag_seconds() const { return _lag_seconds; }
    std::optional<double> smoothed_lag_seconds() const { return _smoothed_lag_seconds; }
    std::optional<double> clock_offset_seconds() const { return _clock_offset_seconds; }
    const std::optional<QString>& switching_resolution() const { return _switching_resolution; }
    bool is_reloading() const { return _is_reloading; }
    void set_is_reloading(bool reloading);
    const std::optional<QString>& conflicting_producer_id() const { return _conflicting_producer_id; }

    JoystickMode joystick_mode = JoystickMode::foreground;
    // The window hands in the real state before it hands over a player: a window opened behind
    // another must not take the joystick.
    bool is_key = false;
    std::optional<Source> source;
    std::optional<QUuid> view_id;

    // A default tag button's state, kept with the window: a toolbar made again shows it, and the
    // window stops what still runs when it closes.
    struct default_tag_t {
        bool active = false;
        // Given at the button's last start; the stop posts it again with the name it started with.
        std::optional<QUuid> last_id;
        QString started_name;
    };
    std::vector<default_tag_t> default_tags;

Q_SIGNALS:
    void playerChanged();
    void is_high_resolutionChanged();
    void is_network_healthyChanged();
    void is_system_healthyChanged();
    void lag_secondsChanged();
    void smoothed_lag_secondsChanged();
    void clock_offset_secondsChanged();
    void switching_resolutionChanged();
    void is_reloadingChanged();
    void conflicting_producer_idChanged();

private:
    QVariant network_health() const;
    QVariant system_health() const;
    QVariant lag() const;
    QVariant smoothed_lag() const;
    QVariant clock_offset() const;
    QString switching_text() const { return _switching_resolution.value_or(QString()); }
    QString conflict_text() const { return _conflicting_producer_id.value_or(QString()); }
    void set_switching(std::optional<QString> value);
    void set_high_resolution(bool value);

    std::shared_ptr<LivePlayerControls> _player;
    bool _is_high_resolution = false;
    std::optional<bool> _is_network_healthy;
    std::optional<bool> _is_system_healthy;
    std::optional<double> _lag_seconds;
    std::optional<double> _smoothed_lag_seconds;
    std::optional<double> _clock_offset_seconds;
    std::optional<QString> _switching_resolution;
    bool _is_reloading = false;
    std::optional<QString> _conflicting_producer_id;
    std::shared_ptr<void> _conflicting_producer_id_observation;
};
