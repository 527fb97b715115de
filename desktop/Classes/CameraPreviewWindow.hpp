#pragma once

// The live picture of one source, without a live stream: the window takes its view's ratio and
// starts the preview form of the player at once. Main thread only.

#include "desktop/Classes/LivePlayerBaseWindow.hpp"

class CameraPreviewWindow : public LivePlayerBaseWindow {
    Q_OBJECT

public:
    CameraPreviewWindow(live_window_services_t services, const CameraPreviewWindowRequest& request);
    ~CameraPreviewWindow() override;

    // The view's width over its height; 16:9 for a size that gives none.
    static double ratio_of(const CompactView& view);

    const Source& source() const { return _source; }

private:
    Source _source;
};

// The registry's factory of the real windows.
class LiveWindowMaker final : public LiveWindowFactory {
public:
    explicit LiveWindowMaker(live_window_services_t services) : _services(std::move(services)) {}

    std::shared_ptr<LivePlayerWindow> make_livestream_window(const LivestreamWindowRequest& request) override;
    std::shared_ptr<LivePlayerWindow>
    make_camera_preview_window(const CameraPreviewWindowRequest& request) override;

private:
    live_window_services_t _services;
};
