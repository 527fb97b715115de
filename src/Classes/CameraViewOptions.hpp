#pragma once

// A player view's options that its player reads and sets. The flags are read on the render
// thread while the user interface sets them.

#include <atomic>

class CameraViewOptions {
public:
    std::atomic<bool> autoFollowPanTilt{false};
    std::atomic<bool> autoFollowZoom{false};
    // Set while the user has taken over from automatic following.
    std::atomic<bool> autoFollowOverruled{false};
    // Draw only when a new picture came.
    std::atomic<bool> syncScreenUpdate{false};
};
