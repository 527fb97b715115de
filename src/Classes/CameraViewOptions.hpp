#pragma once

// A player view's switches: what it shows and how it follows tracked items. The user interface
// sets them on the main thread while the render thread reads them at every draw, so each flag is
// an atomic and the follow list is copied under its lock; a draw may see a change a frame late.

#include "Classes/TrackedItem.hpp"

#include <atomic>
#include <mutex>
#include <vector>

class CameraViewOptions {
public:
    // The user has taken over from automatic following.
    std::atomic<bool> autoFollowOverruled{false};
    std::atomic<bool> autoFollowPanTilt{false};
    std::atomic<bool> autoFollowZoom{false};
    std::atomic<bool> smooth{true};
    std::atomic<bool> motionBlur{false};
    std::atomic<bool> constrainView{true};
    // The cameras' own pictures instead of the simulated camera on a calibrated view.
    std::atomic<bool> showRawVideo{false};
    std::atomic<bool> showFPS{false};
    std::atomic<bool> showPTZ{false};
    std::atomic<bool> showReferencePoints{false};
    std::atomic<bool> showAllPlayerMarkers{false};
    std::atomic<bool> showAllPlayerLabels{false};
    std::atomic<bool> showMotionTrails{false};
    std::atomic<bool> showWorldRegistration{false};
    std::atomic<bool> showInitialsInLabels{false};
    std::atomic<bool> showSoccerLines{false};
    std::atomic<bool> showFatigue{false};
    std::atomic<bool> panDisabled{false};
    std::atomic<bool> enableColorCorrection{true};
    std::atomic<bool> enableCrossfade{true};
    // Stored only.
    std::atomic<bool> gyro{false};
    // Draw only when a new picture came.
    std::atomic<bool> syncScreenUpdate{false};
    std::atomic<bool> noClip{false};

    // The items chosen to be followed, in the order they were first added.
    std::vector<TrackedItem> followItems() const {
        std::lock_guard lock(_mutex);
        return _follow_items;
    }
    // An item already followed under the same ID is brought up to date in its place.
    void addItemToFollow(TrackedItem item) {
        std::lock_guard lock(_mutex);
        for (auto& followed : _follow_items)
            if (followed.ID() == item.ID()) {
                followed = std::move(item);
                return;
            }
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
