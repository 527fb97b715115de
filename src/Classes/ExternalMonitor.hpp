#pragma once

// The extra screens a recorded session can be mirrored onto, full screen. One ConnectedScreen
// per screen not taken as built in, each with a frameless window above the others covering its
// screen: off, a grey placeholder with the logo once switched on, the player's picture once a
// player's mirroring targets are registered too.
//
// Threads: the screens, their windows and views live on the main thread. addRenderTarget and
// removeRenderTarget may come from a player's render thread; the callbacks are held under the
// registry's lock and handed to the screens on the main thread.

#include "Classes/ExternalMonitorScreens.hpp"
#include "Classes/ExternalMonitorTargets.hpp"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QQuickWindow;
class QScreen;
class QWindow;
class VulkanView;

class ConnectedScreen : public QObject {
    Q_OBJECT

public:
    using target_callback_t = ExternalMonitorTargets::target_callback_t;

    // The window is made at once and stays hidden until enable.
    ConnectedScreen(QScreen* screen, QString name, qint64 tag, const QImage& placeholder,
                    QObject* parent = nullptr);
    ~ConnectedScreen() override;

    // Detaches what it had, then mirrors with these once enabled.
    void addRenderTarget(target_callback_t add, target_callback_t destroyed);
    void updateRenderTarget();
    void enable();
    void disable();
    // Hands the view's target to the destruction callback and drops both callbacks.
    void detachTarget();
    void destroy();
    // Follows a moved or resized screen.
    void applyScreenGeometry();

    bool enabled() const { return _enabled; }
    bool hasCallbacks() const { return bool(_add); }
    // Whether the player draws into this screen's view.
    bool mirroring() const;
    QScreen* screen() const { return _screen; }
    QString name() const { return _name; }
    qint64 tag() const { return _tag; }
    QQuickWindow* window() const;
    VulkanView* view() const { return _view; }
    ExternalMonitorInfo info() const { return {_name, _tag, _enabled}; }

Q_SIGNALS:
    void enabledChanged();
    // Esc in the window.
    void dismissRequested();

private:
    void handOverWhenReady();

    QPointer<QScreen> _screen;
    QString _name;
    qint64 _tag = 0;
    bool _enabled = false;
    bool _destroyed = false;
    // The view was handed to the construction callback and not yet taken back.
    bool _attached = false;
    target_callback_t _add;
    target_callback_t _destroyed_callback;
    std::unique_ptr<QQuickWindow> _window;
    VulkanView* _view = nullptr;
    // The view's one target: the player knows it again by its identity.
    std::optional<my_vulkan::helpers::render_target_t> _target;
    QMetaObject::Connection _ready_connection;
};

class ExternalMonitor : public QObject, public ExternalMonitorTargets, public ExternalMonitorScreens {
    Q_OBJECT

public:
    struct config_t {
        // The screens in the system's order; default QGuiApplication's.
        std::function<QList<QScreen*>()> screens;
        // Shown at the placeholder's origin at its own size; none: the grey alone.
        QImage placeholder;
        // The window whose screen asks before it is switched on.
        std::function<QWindow*()> main_window;
        // Asked before the main window's screen is covered, answered later with true to go on;
        // none: it is not switched on.
        std::function<void(const ExternalMonitorInfo&, std::function<void(bool)>)> confirm_cover_main_window;
        // Follow the application's screens being added, removed and changed.
        bool follow_screens = true;
    };

    explicit ExternalMonitor(config_t config, QObject* parent = nullptr);
    ~ExternalMonitor() override;

    // ExternalMonitorTargets; any thread.
    void addRenderTarget(target_callback_t add, target_callback_t destroyed) override;
    void removeRenderTarget() override;

    // ExternalMonitorScreens; main thread.
    QVector<ExternalMonitorInfo> getMonitorInfos() const override;
    void setScreenEnabled(bool enabled, qint64 tag) override;

    // Main thread.
    void syncScreens();
    const std::vector<std::unique_ptr<ConnectedScreen>>& connectedScreens() const { return _screens; }
    ConnectedScreen* getConnectedScreenWithTag(qint64 tag) const;

    // Output names of panels built into a machine; a sole screen counts as built in too.
    static bool isBuiltIn(const QString& name);
    // A stable 64-bit hash of the text.
    static qint64 tagForName(const QString& name);

Q_SIGNALS:
    // The list or an entry's state changed.
    void screensChanged();

private:
    struct discovered_t {
        QScreen* screen;
        QString name;
        qint64 tag;
    };
    std::vector<discovered_t> discoverExternalScreens() const;
    void addConnectedScreen(const discovered_t& found);
    // Gives the held pair to entries that have none.
    void handOutCallbacks();
    void switchOn(ConnectedScreen& entry);
    void onMainThread(std::function<void()> step);

    config_t _config;
    mutable std::recursive_mutex _lock;
    target_callback_t _add;
    target_callback_t _destroyed;
    // Bumped by every change of the pair, so that a pair posted earlier is not handed out late.
    std::uint64_t _generation = 0;
    std::vector<std::unique_ptr<ConnectedScreen>> _screens;
    // Lets a question answered after the registry's end do nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
