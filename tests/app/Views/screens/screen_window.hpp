#pragma once

// The screens' tests' window and their look at the X server: a scene's window shown over an
// application state, a grab taken after a frame with every change so far, and colours compared
// with a tolerance.

#include "app/Classes/DataStore.hpp"
#include "src/Classes/qt_wait.hpp"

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

// The scene's window, made with the state object as its "dataStore" and exposed; null, with the
// reason in error, when it cannot be.
inline std::unique_ptr<QQuickWindow> show_scene(QQmlEngine& engine, const char* source, DataStore* store,
                                                std::string& error) {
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

// The first item of that name below the root, through the item tree: a repeater's rows have no
// object parent.
inline QQuickItem* find_item(QQuickItem* root, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = find_item(child, name))
            return found;
    }
    return nullptr;
}

// The grab's colour at an item's point (its own coordinates).
inline QColor colour_at(const QImage& image, QQuickItem* item, QPointF point) {
    return colour_of(image.pixel(item->mapToScene(point).toPoint()));
}

} // namespace korvane::test
