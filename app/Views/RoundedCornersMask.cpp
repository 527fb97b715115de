/*
 * Fills a rectangle with one colour, rounding only the chosen corners. path() builds the outline
 * from its arguments alone and paint() fills it. The setters signal and request a repaint only
 * when their value really changes.
 */
#include "app/Views/RoundedCornersMask.hpp"

#include <QPainter>

RoundedCornersMask::RoundedCornersMask(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

QPainterPath RoundedCornersMask::path(const QRectF& rect, double r, const QList<int>& corners) {
    const auto has = [&](RectangleCorners corner) { return corners.contains(int(corner)); };
    // arcTo takes the arc's bounding square and counter-clockwise degrees; with y down, the
    // clockwise turns on screen are negative sweeps.
    const auto square = [r](double cx, double cy) { return QRectF(cx - r, cy - r, 2 * r, 2 * r); };
    QPainterPath path;
    // The outline runs clockwise from the left side. For a 100 by 50 rectangle at the origin and a
    // radius of 10, it starts at (0, 10) and the arc ends at (10, 0).
    if (has(TopLeft)) {
        path.moveTo(rect.left(), rect.top() + r);
        path.arcTo(square(rect.left() + r, rect.top() + r), 180, -90);
    } else {
        path.moveTo(rect.left(), rect.top());
    }
    if (has(TopRight)) {
        // The line must end where the arc begins, or arcTo would add a joining line: here (90, 0)
        // in the same example, with the arc ending at (100, 10).
        path.lineTo(rect.right() - r, rect.top());
        path.arcTo(square(rect.right() - r, rect.top() + r), 90, -90);
    } else {
        path.lineTo(rect.right(), rect.top());
    }
    if (has(BottomRight)) {
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(square(rect.right() - r, rect.bottom() - r), 0, -90);
    } else {
        path.lineTo(rect.right(), rect.bottom());
    }
    if (has(BottomLeft)) {
        path.lineTo(rect.left() + r, rect.bottom());
        path.arcTo(square(rect.left() + r, rect.bottom() - r), 270, -90);
    } else {
        path.lineTo(rect.left(), rect.bottom());
    }
    // The left side is not drawn explicitly: filling closes the path with a straight line from its
    // last point to its start.
    return path;
}

void RoundedCornersMask::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path(QRectF(0, 0, width(), height()), _radius, _corners), _color);
}

void RoundedCornersMask::set_radius(double radius) {
    if (radius == _radius)
        return;
    _radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedCornersMask::set_corners(const QList<int>& corners) {
    if (corners == _corners)
        return;
    _corners = corners;
    Q_EMIT cornersChanged();
    update();
}

QVariantList RoundedCornersMask::corners_property() const {
    QVariantList list;
    for (int corner : _corners)
        list.push_back(corner);
    return list;
}

void RoundedCornersMask::set_corners_property(const QVariantList& corners) {
    QList<int> list;
    for (const auto& corner : corners)
        list.push_back(corner.toInt());
    // Goes through set_corners(), so a list equal to the current one neither signals nor repaints.
    set_corners(list);
}

void RoundedCornersMask::set_color(const QColor& color) {
    if (color == _color)
        return;
    _color = color;
    Q_EMIT colorChanged();
    update();
}

#include "moc_RoundedCornersMask.cpp"
