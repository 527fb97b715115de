/*
 * Paints a bar whose fill follows the value: set_value() stores it and requests a repaint, and
 * paint() has fill_width() turn it into a width.
 */
#include "app/Views/ProgressBar.hpp"

#include "app/Views/Colors.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

double ProgressBar::fill_width(double width, double value) {
    // NaN would pass through std::clamp, as comparisons with it are false. Infinity is caught here
    // too and draws an empty bar.
    if (!std::isfinite(value))
        return 0;
    // For a width of 200, 0.25 gives 50, 1.5 gives 200 and -0.1 gives 0.
    return std::clamp(width * value, 0.0, width);
}

void ProgressBar::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), corner_radius, corner_radius);
    painter->setClipPath(clip);
    QColor track = Colors::GrayMedium();
    track.setAlphaF(0.3f);
    painter->fillRect(QRectF(0, 0, width(), height()), track);
    painter->fillRect(QRectF(0, 0, fill_width(width(), _value), height()), Colors::Red());
}

void ProgressBar::set_value(double value) {
    if (value == _value)
        return;
    _value = value;
    Q_EMIT valueChanged();
    update();
}

#include "moc_ProgressBar.cpp"
