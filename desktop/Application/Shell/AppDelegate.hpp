#pragma once

// The client's spine: launches the main window over the one application state, hands it the
// URLs that name a session (from the command line or a later launch), turns the main menu's key
// equivalents into window shortcuts, holds the keyboard-shortcut layer, and ends the application
// through the one quit handshake (the Quit command, the last window closing, a termination
// signal), whose teardown ends the state's work before the event loop stops. Main thread only,
// inside a QGuiApplication whose graphics have started.

#include "app/Classes/DataStore.hpp"
#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/MainMenuModel.hpp"
#include "desktop/Application/QuitHandshake.hpp"
#include "desktop/Application/Shell/MainWindow.hpp"
#include "desktop/Application/TerminationSignals.hpp"
#include "desktop/Classes/LivePlayerBaseWindow.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QGuiApplication>
#include <QObject>
#include <QShortcut>
#include <QString>

#include <memory>
#include <vector>

class ExternalMonitor;
class LiveWindows;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QGuiApplication& application, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The main window with the root view, then the state's window; throws when the window's
    // content does not load.
    void launch();
    // A session named by a URL; any other text is ignored.
    void handle_url(const QString& text);

    DataStore& data_store() { return *_store; }
    MainWindow& window() { return *_window; }
    MainMenuModel& menu() { return *_menu; }
    QuitHandshake& handshake() { return _handshake; }
    // Where the tagging page and the live windows attach their shortcuts. A hot key of a
    // combination a menu item holds takes the key from the menu while it is registered.
    KeyboardShortcuts::Registry& keyboard_shortcuts() { return _keyboard_shortcuts->registry(); }

private:
    void add_shortcuts();
    // What the live windows use of the application.
    live_window_services_t live_window_services();

    QGuiApplication& _application;
    std::shared_ptr<platform::settings_store_t> _settings;
    QuitHandshake _handshake;
    TerminationSignals _signals;
    // Outlives the menu, the state and the window, whose bindings and actions it holds.
    std::unique_ptr<KeyboardShortcuts::ApplicationShortcuts> _keyboard_shortcuts;
    std::unique_ptr<MainMenuModel> _menu;
    std::unique_ptr<DataStore> _store;
    // The state's window registry, which the windows ask to drop them once closed.
    std::weak_ptr<LiveWindows> _live_windows;
    // The extra screens' registry: the menu lists and switches them, sessions mirror onto them.
    std::shared_ptr<ExternalMonitor> _external_monitor;
    std::unique_ptr<MainWindow> _window;
    std::vector<std::unique_ptr<QShortcut>> _shortcuts;
};
