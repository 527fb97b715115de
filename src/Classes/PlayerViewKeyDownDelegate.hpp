#pragma once

// Where a player view sends the keys it does not use itself, and scrolling with exactly the
// control key held, on the main thread.

class QKeyEvent;
class QWheelEvent;

class PlayerViewKeyDownDelegate {
public:
    virtual ~PlayerViewKeyDownDelegate() = default;
    virtual void playerViewKeyDown(QKeyEvent* event) = 0;
    virtual void scrollWheel(QWheelEvent*) {}
};
