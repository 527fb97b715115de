#pragma once

// A left-to-right progress bar: a faint grey track and a red fill of the value's share of the
// width, clipped to corners of radius 4; a value past 1 fills the bar and no more.

#include <QQuickPaintedItem>

class ProgressBar : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE set_value NOTIFY valueChanged)

public:
    static constexpr double corner_radius = 4;

    explicit ProgressBar(QQuickItem* parent = nullptr);

    // The fill's width within a bar of that width.
    static double fill_width(double width, double value);

    void paint(QPainter* painter) override;

    double value() const { return _value; }
    void set_value(double value);

Q_SIGNALS:
    void valueChanged();

private:
    double _value = 0;
};
