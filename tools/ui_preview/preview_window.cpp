/*
 * Loads a small inline QML scene as a window, puts it on the process's shared graphics and, unless
 * told otherwise, runs a session player whose view is made inside the scene's player area. Without
 * a player of its own, the caller builds one over view_factory() and view() stays null.
 */
#include "tools/ui_preview/preview_window.hpp"

#include "Classes/VulkanGraphics.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSGRendererInterface>

#include <stdexcept>

namespace ui_preview {

namespace {

// Layout only: the player area fills the window, the bar lies over its lower edge.
const char* const scene = R"(
import QtQuick
import QtQuick.Window

Window {
    color: "#303030"
    Item {
        objectName: "player_area"
        anchors.fill: parent
    }
    Rectangle {
        objectName: "bar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
)";

} // namespace

const QColor preview_window_t::bar_color = QColor::fromRgbF(0.1f, 0.2f, 0.6f, 0.5f);

void prepare_application() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
}

preview_window_t::preview_window_t(config_t config) : _engine(std::make_unique<QQmlEngine>()) {
    QQmlComponent component(_engine.get());
    component.setData(scene, QUrl());
    std::unique_ptr<QObject> made(component.create());
    _window.reset(qobject_cast<QQuickWindow*>(made.get()));
    // Null also when the root is no QQuickWindow; made still owns the object then and deletes it.
    if (!_window)
        throw std::runtime_error("the preview scene did not load: " + component.errorString().toStdString());
    // Both pointers hold the window up to here; releasing one prevents a double delete.
    made.release();
    // Looked up by objectName, so these strings must match the scene's.
    _player_area = _window->findChild<QQuickItem*>("player_area");
    _bar = _window->findChild<QQuickItem*>("bar");
    if (!_player_area || !_bar)
        throw std::runtime_error("the preview scene lacks its player area or bar");
    _bar->setHeight(bar_height);
    _bar->setProperty("color", bar_color);
    _window->resize(config.size);

    auto* graphics = VulkanGraphics::shared();
    if (!graphics)
        throw std::runtime_error("the preview needs the process's graphics started");
    graphics->adopt(*_window);

    // _player stays null on this path, so player() must not be called.
    if (!config.own_player) {
        _window->show();
        return;
    }
    SessionPlayer::config_t player;
    player.view_factory = view_factory();
    _player = std::make_unique<SessionPlayer>(std::move(player), QRectF(QPointF(0, 0), QSizeF(config.size)),
                                              std::move(config.recording), std::nullopt,
                                              SessionPlayer::subscription_factory_t());
    _player->connect(config.server);
    _player->setViewIndex(config.view_index, false, false);
    _window->show();
}

// The player ends while the window still holds the area its view was made in; the engine that
// created the scene goes last.
preview_window_t::~preview_window_t() {
    if (_player)
        _player->destroy();
    _player.reset();
    _window.reset();
    _engine.reset();
}

GLPlayerView::factory_t preview_window_t::view_factory() {
    return GLPlayerViewItem::factory(_player_area);
}

// Null as well when the player's view is of another type.
GLPlayerViewItem* preview_window_t::view() const {
    return _player ? dynamic_cast<GLPlayerViewItem*>(_player->getGLPlayerView()) : nullptr;
}

} // namespace ui_preview
