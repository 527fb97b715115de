#pragma once

// The screens' tests' look at the X server: a grab taken after a frame with every change so
// far, and colours compared with a tolerance.

#include "src/Classes/qt_wait.hpp"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QString>

#include <chrono>
#include <cstdlib>

namespace korvane::test {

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
