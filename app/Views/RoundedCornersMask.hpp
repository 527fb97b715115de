#pragma once

// A rectangle with some of its corners rounded, filled with a colour: the shape the player's
// right bar and its colour dialog are clipped to. Corners listed twice count once.

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariantList>

class RoundedCornersMask : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double radius READ radius WRITE set_radius NOTIFY radiusChanged)
    Q_PROPERTY(QVariantList corners READ corners_property WRITE set_corners_property NOTIFY cornersChanged)
    Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY colorChanged)

public:
    enum RectangleCorners { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8 };
    Q_ENUM(RectangleCorners)

    explicit RoundedCornersMask(QQuickItem* parent = nullptr);

    // Clockwise on screen (y down) from the top-left corner, left open: a fill closes it.
    static QPainterPath path(const QRectF& rect, double radius, const QList<int>& corners);

    void paint(QPainter* painter) override;

    double radius() const { return _radius; }
    QList<int> corners() const { return _corners; }
    QVariantList corners_property() const;
    void set_corners_property(const QVariantList& corners);
    QColor color() const { return _color; }
    void set_radius(double radius);
    void set_corners(const QList<int>& corners);
    void set_color(const QColor& color);

Q_SIGNALS:
    void radiusChanged();
    void cornersChanged();
    void colorChanged();

private:
    double _radius = 0;
    QList<int> _corners;
    QColor _color = Qt::black;
};
