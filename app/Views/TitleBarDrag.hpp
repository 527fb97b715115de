#pragma once

// The window drag of a view used as a title bar: a press that moves by a point or more hands the
// window to the window manager's move, once per press.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>

#include <optional>

class TitleBarDrag : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    static constexpr double min_distance = 1;

    using QObject::QObject;

    static bool starts_move(QPointF from, QPointF to);

    Q_INVOKABLE void press(QPointF at);
    // True once the window is being moved by this press.
    Q_INVOKABLE bool move(QPointF to, QWindow* window);
    Q_INVOKABLE void release();

    bool moving() const { return _moving; }
    // How many moves the window was handed to (for tests).
    int moves_started() const { return _moves_started; }

Q_SIGNALS:
    void movingChanged();

private:
    std::optional<QPointF> _pressed_at;
    bool _moving = false;
    int _moves_started = 0;
};
