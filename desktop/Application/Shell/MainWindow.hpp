#pragma once

// The application's main window: the root view over the application state, opening centred at
// 1920 × 1080 (no smaller than 800 × 750) or at the frame saved under "Main Window", which it
// keeps up to date while it is shown. The open session's player views draw into one area of the
// window's own, which the root view's player layer takes in while the player screen shows. The
// main menu shows as a menu bar at the top, in the light look whatever the desktop's theme. The
// window keeps the window manager's title bar; a double click on its own background (where no
// control takes it) minimises or zooms it as the desktop's title bars do.
// Made on the main thread once the process's graphics have started.

#include "app/Classes/DataStore.hpp"
#include "desktop/Application/Shell/WindowBackground.hpp"
#include "desktop/Application/WindowFrame.hpp"
#include "platform/foundation/desktop_settings.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QQuickItem>
#include <QQuickView>

#include <functional>
#include <memory>

class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr const char* frameName = "Main Window";
    // The settings key of the saved frame.
    static QString frame_key();
    static WindowFrame frame_rules();

    // The double click's setting is the desktop's unless given.
    MainWindow(std::shared_ptr<platform::settings_store_t> settings,
               WindowBackground::setting_t double_click_setting = platform::title_bar_double_click_action,
               QWindow* parent = nullptr);
    ~MainWindow() override;

    // Where the session's player views go (owned by the window, never by a screen).

    // Loads the menu bar of the menu's model over the root view with the state in its
    // environment; throws when it does not load.
    void host(DataStore& store, QObject& menu);
    // Keeps the frame shown now under "Main Window"; also done at every move and resize.
    void save_frame();
    // A window-modal yes-or-no question; the answer comes later. A question asked while another
    // is open answers that one no.
    void ask(const QString& title, const QString& text, std::function<void(bool)> answer);

private Q_SLOTS:
    void answered(bool yes);

private:
    std::function<void(bool)> _answer;
    std::shared_ptr<platform::settings_store_t> _settings;
};
