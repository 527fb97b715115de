#pragma once

// The logic of a live window's content: whether it has a toolbar, which notice lies over the
// picture (the conflict before the resolution switch before the reload), the status update every
// half second while shown, and the selected colour preset stored on the site for the window's
// source. QML's LivePlayerView lays it out. Main thread only.

#include "app/Classes/LiveWindows.hpp"
#include "app/Classes/User.hpp"
#include "app/Views/Live/ColorPresetHelper.hpp"
#include "app/Views/Live/LivePlayerWrapper.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CachedApi;

class LivePlayerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(LivePlayerWrapper* wrapper READ wrapper CONSTANT)
    Q_PROPERTY(ColorPresetHelper* color_presets READ color_presets CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString type READ type_text CONSTANT)
    Q_PROPERTY(double min_width READ min_width CONSTANT)
    Q_PROPERTY(double min_height READ min_height CONSTANT)
    Q_PROPERTY(bool needs_toolbar READ needs_toolbar NOTIFY needs_toolbarChanged)
    // "conflict", "notice" or "" for nothing over the picture.
    Q_PROPERTY(QString overlay READ overlay NOTIFY overlayChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY overlayChanged)
    Q_PROPERTY(bool shows_timing READ shows_timing NOTIFY shows_timingChanged)
    Q_PROPERTY(QString conflict_text READ conflict_text NOTIFY overlayChanged)

public:
    static constexpr std::chrono::milliseconds status_interval{500};

    struct config_t {
        std::shared_ptr<LivePlayerWrapper> wrapper;
        std::shared_ptr<ColorPresetHelper> color_presets;
        std::function<bool()> is_user_readonly;
        std::function<CachedApi*()> cached_api;
        // The signed-in user, when known.
        std::function<std::optional<User>()> user;
        // Where the window's tag shortcut is posted; none: the toolbar hears none.
        platform::notification_center_t* center = nullptr;
        // Where the sensitivities are kept.
        std::shared_ptr<platform::settings_store_t> settings;
        QString title;
        LivePlayerType type = LivePlayerType::livestream;
        QSizeF min_size;
        platform::main_queue_t* queue = nullptr;
    };

    explicit LivePlayerViewModel(config_t config, QObject* parent = nullptr);
    ~LivePlayerViewModel() override;

    // Put on screen: the preset callback and the status updates start; taken off: they stop.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    void persist_selected_color_preset();

    LivePlayerWrapper* wrapper() const { return _config.wrapper.get(); }
    ColorPresetHelper* color_presets() const { return _config.color_presets.get(); }
    const QString& title() const { return _config.title; }
    QString type_text() const { return text_of(_config.type); }
    double min_width() const { return _config.min_size.width(); }
    double min_height() const { return _config.min_size.height(); }
    bool needs_toolbar() const;
    QString overlay() const;
    QString notice() const;
    bool shows_timing() const;
    // The conflict dialog's sentence; empty without a conflict.
    QString conflict_text() const;
    // The dialog's "Take Over": the window's player, when it has one, takes the stream over.
    Q_INVOKABLE void take_over();
    const config_t& config() const { return _config; }

Q_SIGNALS:
    void needs_toolbarChanged();
    void overlayChanged();
    void shows_timingChanged();

private:
    config_t _config;
    platform::main_queue_t::scheduled_t _status_timer;
    bool _timer_running = false;
    bool _showed_timing = false;
};
