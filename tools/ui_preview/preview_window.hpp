#pragma once

// The preview's scene: a 1280 × 720 window whose player area shows a session player's view of a
// recording, under a semi-transparent bar. Made on the main thread of a QGuiApplication whose
// graphics API is Vulkan (prepare_application) and whose process graphics are started.

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/SessionPlayer.hpp"

#include "networking/transport/server_config.hpp"
#include "schemas/local_recording.hpp"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>

#include <cstddef>
#include <memory>

class QQmlEngine;

namespace ui_preview {

// Before the application object: the scenes render with Vulkan.
void prepare_application();

class preview_window_t {
public:
    struct config_t {
        korvane::server_config_t server;
        korvane::schemas::local_recording_t recording;
        std::size_t view_index = 0;
        QSize size{1280, 720};
        // Without a player of its own the scene waits for one made over view_factory.
        bool own_player = true;
    };

    // The bar's colour and height in the scene.
    static const QColor bar_color;
    static constexpr int bar_height = 72;

    explicit preview_window_t(config_t config);
    ~preview_window_t();
    preview_window_t(const preview_window_t&) = delete;
    preview_window_t& operator=(const preview_window_t&) = delete;

    QQuickWindow& window() { return *_window; }
    QQuickItem& player_area() { return *_player_area; }
    QQuickItem& bar() { return *_bar; }
    SessionPlayer& player() { return *_player; }
    // Player views made as the player area's children.
    GLPlayerView::factory_t view_factory();
    // None before the player made its view.
    GLPlayerViewItem* view() const;

private:
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _player_area = nullptr;
    QQuickItem* _bar = nullptr;
    std::unique_ptr<SessionPlayer> _player;
};

} // namespace ui_preview
