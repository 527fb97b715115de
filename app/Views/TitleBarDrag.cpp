/*
 * Tracks one press at a time: press notes the point, move hands the window over once the distance
 * is reached, and release resets both.
 */
#include "app/Views/TitleBarDrag.hpp"

#include <QLineF>

bool TitleBarDrag::starts_move(QPointF from, QPointF to) {
    return QLineF(from, to).length() >= min_distance;
}

void TitleBarDrag::press(QPointF at) {
    _pressed_at = at;
}

bool TitleBarDrag::move(QPointF to, QWindow* window) {
    // After the handover this returns true without starting again; before it, or without a press,
    // false.
    if (_moving || !_pressed_at || !starts_move(*_pressed_at, to))
        return _moving;
    _moving = true;
    ++_moves_started;
    Q_EMIT movingChanged();
    // The window manager follows the pointer from here until the button is released.
    if (window)
        window->startSystemMove();
    return true;
}

void TitleBarDrag::release() {
    _pressed_at.reset();
    if (_moving) {
        _moving = false;
        Q_EMIT movingChanged();
    }
}

#include "moc_TitleBarDrag.cpp"
