#pragma once

// What every live player window shares: its content (the live player view over the window's
// wrapper and colour presets), the content kept at a fixed aspect ratio (the window manager's
// aspect hint, and a correction after a resize it did not keep), the frame saved by title, the
// keyboard focus handed to the player's view once there is one, the key state told to the
// wrapper, the tag shortcut (Ctrl+T) held and posted while the window is the key window only (in
// the main window the same keys are the main menu's), and the player torn down at close. Main
// thread only.

#include "app/Classes/LiveWindows.hpp"
#include "app/Views/Live/ColorPresetHelper.hpp"
#include "app/Views/Live/LivePlayerControls.hpp"
#include "app/Views/Live/LivePlayerViewModel.hpp"
#include "app/Views/Live/LivePlayerWrapper.hpp"
#include "desktop/Application/KeyboardShortcuts/Registry.hpp"
#include "desktop/Application/KeyboardShortcuts/Shortcut.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QQuickView>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CachedApi;

// What a window asks for its player: one of the two forms.
struct live_player_request_t {
    QRectF frame;
    std::optional<QUuid> view_id;
    std::optional<QUuid> livestream_id;
    std::optional<QUuid> recording_id;
    std::optional<QUuid> source_id;
    bool is_ptz = false;
    bool use_preview = true;
    LivePlayerControls::ptz_t initial_ptz{0, 0, 1};
    float distortion = 0;
    std::optional<QUuid> site_id;
};

// What the windows use of the application.
struct live_window_services_t {
    platform::main_queue_t* queue = nullptr;
    std::shared_ptr<platform::settings_store_t> settings;
    // None: no global shortcuts.
    KeyboardShortcuts::Registry* registry = nullptr;
    platform::notification_center_t* center = nullptr;
    std::function<bool()> is_user_readonly;
    std::function<CachedApi*()> cached_api;
    // The signed-in user, when known: the default tags' names.
    std::function<std::optional<User>()> user;
    // The registry drops closed windows.
    std::function<void()> cleanup_windows;
    // None when it cannot be made; the window then waits without a picture.
    std::function<std::shared_ptr<LivePlayerControls>(const live_player_request_t&)> make_player;
};

class LivePlayerBaseWindow : public QQuickView, public LivePlayerWindow {
    Q_OBJECT

public:
    static constexpr double default_ratio = 16.0 / 9.0;
    static constexpr const char* tagShortcutNotification = "tag_shortcut";

    ~LivePlayerBaseWindow() override;

    // A ratio that is not positive and finite gives 16:9.
    static double usable_ratio(double ratio);
    // The content size for a saved content size: the largest of the ratio that fits it, never
    // lower than the minimum height.
    static QSize fitted_size(QSizeF content, double minimum_height, double ratio);
    static QString frame_key(const QString& title);
    // The ratio as the nearest fraction with a denominator up to 1000, for the window manager's
    // aspect hint: 16:9 exactly, so that it keeps the sizes of that ratio.
    static std::pair<std::int32_t, std::int32_t> aspect_fraction(double ratio);

    // The registry's interface.
    bool closed() const override { return _closed; }
    void close() override;
    void raise() override;
    QString frame_descriptor() const override;
    void set_frame_descriptor(const QString& descriptor) override;

    LivePlayerWrapper& wrapper() const { return *_wrapper; }
    ColorPresetHelper& color_presets() const { return *_color_presets; }
    LivePlayerViewModel& view_model() const { return *_view_model; }
    double fixedAspectRatio() const { return _ratio; }
    bool is_key() const { return _is_key; }
    bool focus_timer_running() const { return _timer_running; }

    void sync_ui();
    void observe_key();
    void observe_no_key();
    // The tag shortcut's key-up.
    void tag_pressed();

protected:
    LivePlayerBaseWindow(live_window_services_t services, const QString& title, LivePlayerType type,
                         QSizeF min_size, double aspect_ratio);

    void start_timer_100ms();
    virtual void register_shortcuts();
    virtual void unregister_shortcuts();
    virtual void window_will_close();
    // Registers the shortcut's key-up with a handler that holds the window weakly.
    void add_shortcut(const KeyboardShortcuts::Shortcut& shortcut, void (LivePlayerBaseWindow::*handler)());
    // The tag shortcut, from now on whenever the window is the key window.
    void want_tag_shortcut();
    bool is_user_readonly() const;

    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    live_window_services_t _services;
    std::optional<KeyboardShortcuts::Shortcut> _tag_shortcut;

private:
    void set_aspect_hint();
    void save_frame();
    // Attaches or releases the tag shortcut by whether it is wanted and the window is key.
    void hold_tag_shortcut();
    QString _settings_value() const;

    QString _title;
    QSizeF _min_size;
    double _ratio;
    std::shared_ptr<LivePlayerWrapper> _wrapper;
    std::shared_ptr<ColorPresetHelper> _color_presets;
    std::unique_ptr<LivePlayerViewModel> _view_model;
    bool _closed = false;
    bool _is_key = false;
    bool _timer_running = false;
    bool _correcting = false;
    platform::main_queue_t::scheduled_t _timer_100ms;
    std::vector<KeyboardShortcuts::Registry::token_t> _tokens;
    bool _tag_wanted = false;
    std::optional<KeyboardShortcuts::Registry::token_t> _tag_token;
};

// Made shown; deleted later on the main thread once nothing holds it.
template <typename W, typename... A> std::shared_ptr<W> make_live_window(A&&... args) {
    return std::shared_ptr<W>(new W(std::forward<A>(args)...), [](W* window) { window->deleteLater(); });
}
