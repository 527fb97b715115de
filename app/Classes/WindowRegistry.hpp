#pragma once

// What the application state asks of the registry of live-stream and camera-preview windows.

#include <QString>
#include <QVariantMap>

#include <optional>

class WindowRegistry {
public:
    virtual ~WindowRegistry() = default;

    // The dashboard page's requests; a preview may come with a frame descriptor to take.
    virtual void open_livestream_window(const QVariantMap& request) = 0;
    virtual void open_camera_preview_window(const QVariantMap& request,
                                            const std::optional<QString>& frame_descriptor) = 0;
    virtual void close_popup_windows() = 0;
    // Drops the windows that have closed.
    virtual void cleanup_windows() = 0;
    virtual void save_current_window_state() = 0;
    virtual void restore_last_window_state() = 0;
};
