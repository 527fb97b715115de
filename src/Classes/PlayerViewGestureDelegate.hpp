#pragma once

#include <glm/vec2.hpp>

// Where a player view reports its gestures, on the main thread.
class PlayerViewGestureDelegate {
public:
    virtual ~PlayerViewGestureDelegate() = default;
    virtual void onTwoFingerTapInPlayerView() = 0;
    virtual void onBeginPanInPlayerView() = 0;
    // At every change of a press and hold: when it begins and when it ends.
    virtual void onLongPressInPlayerView() {}
    virtual void onThreeFingerPanInPlayerView(glm::vec2) {}
};
