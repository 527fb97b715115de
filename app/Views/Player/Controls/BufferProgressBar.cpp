/*
 * Turns the open player's buffer fractions, bandwidth and connection flag into a painted bar.
 * `follow_player`, the callback given to `_open`, subscribes to the four signals behind those
 * values, and each of them announces `changed` and schedules a repaint. The repaint reaches
 * `paint`, which copies the values into a `values_t` for `draw`. `draw`, `layers` and `color_for`
 * are static and read no member, so they give the same result without an item or a player.
 */
#include "app/Views/Player/Controls/BufferProgressBar.hpp"

#include "app/Views/Colors.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

BufferProgressBar::BufferProgressBar(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

// A lost connection wins over any rate. The bounds are half open: 4.9 is red, 5 is orange, 9.9 is
// orange and 10 is white.
QColor BufferProgressBar::color_for(float bandwidth_mbps, bool is_disconnected) {
    if (is_disconnected)
        return Colors::Red();
    if (bandwidth_mbps > 0 && bandwidth_mbps < 5)
        return Colors::Red();
    // Also a rate of 0 or below, before the first measurement; a rate that is not a number fails
    // both comparisons and shows white.
    if (bandwidth_mbps < 10)
        return Colors::Orange();
    return Colors::White();
}

// With width 200, forward 0.5 and backward 0.25, half is 100: the forward fill covers 100 to 150,
// the backward one 75 to 100 and the mark 100 to 103.
std::array<QRectF, 3> BufferProgressBar::layers(double width, double height, float forward, float backward) {
    const double half = width / 2;
    // A fraction below 0 (or not a number) draws nothing rather than a fill pointing backwards.
    const auto share = [&](float fraction) {
        // The finite check also turns an infinite fraction into no fill.
        return std::isfinite(fraction) && fraction > 0 ? fraction * half : 0.0;
    };
    const double ahead = share(forward), behind = share(backward);
    return {QRectF(half, 0, ahead, height), QRectF(half - behind, 0, behind, height),
            QRectF(half, 0, mark_width, height)};
}

void BufferProgressBar::set_data_store(DataStore* store) {
    if (_open.set_store(store))
        Q_EMIT data_storeChanged();
}

void BufferProgressBar::follow_player() {
    for (auto signal :
         {&Player::forward_buffer_fill_fractionChanged, &Player::backward_buffer_fill_fractionChanged,
          &Player::current_bandwidth_mbpsChanged, &Player::is_disconnectedChanged})
        _open.watch_player(signal, [this] {
            Q_EMIT changed();
            update();
        });
    // A player that was swapped or closed is reported by none of the four signals, so the colour
    // and the picture are renewed here as well.
    Q_EMIT changed();
    update();
}

// Gives an invalid colour, not a transparent track colour, while no player is open.
QColor BufferProgressBar::fill_color() const {
    const Player* player = _open.player();
    return player ? color_for(player->current_bandwidth_mbps(), player->is_disconnected()) : QColor();
}

void BufferProgressBar::draw(QPainter& painter, QSizeF size, const std::optional<values_t>& values) {
    // Paired with the restore at the end, so the clip and the render hint do not stay on the
    // caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), corner_radius, corner_radius);
    painter.setClipPath(clip);
    QColor track = Colors::GrayLight();
    track.setAlphaF(0.3f);
    painter.fillRect(QRectF(QPointF(0, 0), size), track);
    if (values) {
        const auto [ahead, behind, mark] =
            layers(size.width(), size.height(), values->forward, values->backward);
        const QColor fill = color_for(values->bandwidth_mbps, values->is_disconnected);
        painter.fillRect(ahead, fill);
        painter.fillRect(behind, fill);
        // Painted last because it overlaps the first 3 points of the forward fill.
        painter.fillRect(mark, Colors::Black());
    }
    painter.restore();
}

void BufferProgressBar::paint(QPainter* painter) {
    std::optional<values_t> values;
    if (const Player* player = _open.player())
        values = values_t{player->forward_buffer_fill_fraction(), player->backward_buffer_fill_fraction(),
                          player->current_bandwidth_mbps(), player->is_disconnected()};
    draw(*painter, size(), values);
}

#include "moc_BufferProgressBar.cpp"
