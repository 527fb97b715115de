#pragma once

// A player view's options that its player reads and sets. The flags and the follow set are read
// on the render thread while the user interface sets them.

#include "Classes/TrackedItem.hpp"

#include <atomic>
#include <mutex>
#include <vector>

class CameraViewOptions {
public:
    std::atomic<bool> autoFollowPanTilt{false};
    std::atomic<bool> autoFollowZoom{false};
    // Set while the user has taken over from automatic following.
    std::atomic<bool> autoFollowOverruled{false};
    // Draw only when a new picture came.
    std::atomic<bool> syncScreenUpdate{false};

    // The items chosen to be followed, in the order they were added.
    std::vector<TrackedItem> followItems() const {
        std::lock_guard lock(_mutex);
        return _follow_items;
    }
    void addItemToFollow(TrackedItem item) {
        std::lock_guard lock(_mutex);
        _follow_items.push_back(std::move(item));
    }
    void removeAllFollowItems() {
        std::lock_guard lock(_mutex);
        _follow_items.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<TrackedItem> _follow_items;
};
