#pragma once

// What the application state asks of the registry of live-stream and camera-preview windows.

class WindowRegistry {
public:
    virtual ~WindowRegistry() = default;

    virtual void close_popup_windows() = 0;
    // Drops the windows that have closed.
    virtual void cleanup_windows() = 0;
    virtual void save_current_window_state() = 0;
    virtual void restore_last_window_state() = 0;
};
