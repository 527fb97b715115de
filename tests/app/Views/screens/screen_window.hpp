#pragma once

// The screens' tests' window and their look at the X server: a scene's window shown over an
// application state (the root view's own scene among them), items found by name through the item
// tree and clicked at their centre, a grab taken after a frame with every change so far, and
// colours compared with a tolerance.

#include "app/Classes/DataStore.hpp"
#include "src/Classes/qt_wait.hpp"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QString>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace korvane::test {

// The main window's content over the state object, in a 900 × 760 window.
inline QByteArray root_view_scene(bool shown = true) {
    return QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: win
    required property DataStore dataStore
    width: 900
    height: 760
    visible: SHOWN
    RootView {
        objectName: "root"
        anchors.fill: parent
        dataStore: win.dataStore
    }
}
)")
        .replace("SHOWN", shown ? "true" : "false");
}

// Through the item tree, since a repeater's rows have no object parent; never below an item named
// `opaque` (a web view, whose engine's items carry no type information for the sanitizer).
inline QQuickItem* find_item(QQuickItem* item, const QString& name, const QString& opaque = {}) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (!opaque.isEmpty() && child->objectName() == opaque)
            continue;
        if (QQuickItem* found = find_item(child, name, opaque))
            return found;
    }
    return nullptr;
}

// A click at the item's centre; the screen acts on the next turn of the event loop.
inline void click_item(QQuickWindow& window, QQuickItem* target) {
    using namespace std::chrono_literals;
    const QPointF centre(target->width() / 2, target->height() / 2);
    QTest::mouseClick(&window, Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
    run_events_for(20ms);
}

// The scene's window, made with the state object as its "dataStore" and exposed; null, with the
// reason in error, when it cannot be.
inline std::unique_ptr<QQuickWindow> show_scene(QQmlEngine& engine, const QByteArray& source,
                                                DataStore* store, std::string& error) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl());
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{"dataStore", QVariant::fromValue(store)}}));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(made.get()));
    if (!window) {
        error = made ? "the scene is no window" : component.errorString().toStdString();
        return nullptr;
    }
    made.release();
    window->requestActivate();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        error = "the window was not exposed";
        return nullptr;
    }
    return window;
}

inline QColor colour_of(QRgb pixel) {
    return QColor(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

inline bool close_to(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Empty when no frame came; saved under KORVANE_SCREENS_DIR with that file name when both are set.
inline QImage grab_window(QQuickWindow& window, const char* file = nullptr) {
    using namespace std::chrono_literals;
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.update();
    const bool drawn = eventually_with_events([&] { return swapped; }, 5s);
    QObject::disconnect(connection);
    if (!drawn)
        return {};
    run_events_for(50ms);
    QImage image = window.screen()->grabWindow(window.winId()).toImage();
    if (const char* dir = std::getenv("KORVANE_SCREENS_DIR"); dir && file)
        image.save(QString::fromUtf8(dir) + "/" + file);
    return image;
}

// The grab's colour at an item's point (its own coordinates).
inline QColor colour_at(const QImage& image, QQuickItem* item, QPointF point) {
    return colour_of(image.pixel(item->mapToScene(point).toPoint()));
}

} // namespace korvane::test
