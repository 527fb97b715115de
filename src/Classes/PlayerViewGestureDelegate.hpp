#pragma once

// Where a player view reports its gestures, on the main thread.
class PlayerViewGestureDelegate {
public:
    virtual ~PlayerViewGestureDelegate() = default;
    virtual void onTwoFingerTapInPlayerView() = 0;
    virtual void onBeginPanInPlayerView() = 0;
};
