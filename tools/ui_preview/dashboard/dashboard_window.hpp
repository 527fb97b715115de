#pragma once

// The preview's dashboard: a window whose whole area shows the entered site's dashboard page, or
// the open session's player view once the page opened one, with the session's tagging and
// playlists pages in a column on its right, the tagging page's keys as hot keys and a row of the
// session's drawing tools over the player (each named "tool_" and the tool's name),
// with the application state running over the real sites service on settings of its own (the
// demo profile: the cloud's address, its CA file and the customer code). Made on the main thread
// of a QGuiApplication whose web engine was set up first, before prepare_application.

#include "app/Classes/Dashboard.hpp"
#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/Playlists.hpp"
#include "app/Classes/Tagging.hpp"

#include "Classes/GlobalData.hpp"
#include "Classes/Sites.hpp"
#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>

class QQmlEngine;

namespace ui_preview {

class dashboard_window_t {
public:
    struct config_t {
        QString cloud_base_url;
        QString ca_file;
        QString customer_code;
        // Where the settings and the sync folder go.
        QString data_dir;
        QSize size{1280, 720};
    };

    // Shows through the page wherever the page draws nothing.
    static const QColor background;

    explicit dashboard_window_t(config_t config);
    ~dashboard_window_t();
    dashboard_window_t(const dashboard_window_t&) = delete;
    dashboard_window_t& operator=(const dashboard_window_t&) = delete;

    QQuickWindow& window() { return *_window; }
    DataStore& store() { return *_store; }
    Dashboard& dashboard() { return *static_cast<Dashboard*>(_store->dashboard()); }
    // The open session's model, none without one.
    Player* player() const { return qobject_cast<Player*>(_store->player()); }
    // Covers the page while the player screen is selected.
    QQuickItem& player_area() { return *_player_area; }
    // The open session's pages, none without one.
    Tagging* tagging() const { return qobject_cast<Tagging*>(_store->tagging()); }
    Playlists* playlists() const { return qobject_cast<Playlists*>(_store->playlists()); }
    // Wide enough for the session's pages.
    static constexpr int pages_width = 400;

private:
    void show_tools();

    // Makes the tool row; goes last, after what it made.
    std::unique_ptr<QQmlEngine> _engine;
    std::shared_ptr<platform::settings_store_t> _settings;
    std::unique_ptr<Sites> _sites;
    std::unique_ptr<GlobalData> _global;
    // Outlives the state, whose tagging page holds its keys.
    std::unique_ptr<KeyboardShortcuts::ApplicationShortcuts> _shortcuts;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _player_area = nullptr;
    QQuickItem* _pages_area = nullptr;
    QPointer<QQuickItem> _tools;
    std::unique_ptr<DataStore> _store;
};

} // namespace ui_preview
