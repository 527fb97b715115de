#pragma once

// How much of the session is downloaded around the playhead: the middle of the bar is the
// playhead, the forward buffer grows to its right and the backward one to its left, both in a
// colour for the connection's state, over a faint track and under a black 3-point mark. Clipped
// to corners of radius 4, so fractions past 1 stop at the bar's edge. Without an open `Player`
// only the track is drawn. Main thread only.

#include "app/Views/Player/OpenPlayer.hpp"

#include <QColor>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>

class BufferProgressBar : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(DataStore* data_store READ data_store WRITE set_data_store NOTIFY data_storeChanged)
    Q_PROPERTY(QColor fill_color READ fill_color NOTIFY changed)

public:
    static constexpr double corner_radius = 4;
    static constexpr double mark_width = 3;

    explicit BufferProgressBar(QQuickItem* parent = nullptr);

    static QColor color_for(float bandwidth_mbps, bool is_disconnected);
    // The forward fill, the backward fill and the mark in a W x H bar, before the clip.
    static std::array<QRectF, 3> layers(double width, double height, float forward, float backward);
    // What the bar reads of the open player.
    struct values_t {
        float forward = 0;
        float backward = 0;
        float bandwidth_mbps = 0;
        bool is_disconnected = false;
    };
    // The bar over that area; only its track without values.
    static void draw(QPainter& painter, QSizeF size, const std::optional<values_t>& values);

    void paint(QPainter* painter) override;

    DataStore* data_store() const { return _open.store(); }
    void set_data_store(DataStore* store);
    QColor fill_color() const;

Q_SIGNALS:
    void data_storeChanged();
    void changed();

private:
    void follow_player();

    OpenPlayer _open{this, [this] { follow_player(); }};
};
