/*
 * Builds the preview window from a request and implements the factory for both kinds of live
 * window. The base constructor loads and shows the window first; the player then goes into the
 * shared wrapper, and the focus timer and shortcuts start last. The factory turns a constructor's
 * exception into a log line and a null pointer, so its callers must expect null.
 */
#include "desktop/Classes/CameraPreviewWindow.hpp"

#include "desktop/Classes/LivestreamWindow.hpp"

#include "utils/log.hpp"

#include <cmath>
#include <exception>

CameraPreviewWindow::CameraPreviewWindow(live_window_services_t services,
                                         const CameraPreviewWindowRequest& request)
    : LivePlayerBaseWindow(std::move(services), request.source.friendly_name, request.type,
                           QSizeF(ratio_of(request.view) * 270, 270), ratio_of(request.view)),
      _source(request.source) {
    // A 1920 by 1080 view gives a frame of 480 by 270, the same as the minimum size passed to the
    // base.
    const double ratio = ratio_of(request.view);
    live_player_request_t made;
    made.frame = QRectF(0, 0, ratio * 270, 270);
    made.view_id = _source.view_id;
    made.source_id = _source.id;
    made.is_ptz = request.type == LivePlayerType::camera_preview_ptz;
    made.use_preview = true;
    made.site_id = request.site_id;
    // Without a player the window stays open and empty, and the focus timer keeps looking for one.
    if (auto player = _services.make_player ? _services.make_player(made) : nullptr) {
        wrapper().set_player(std::move(player));
        wrapper().source = _source;
        if (_source.view_id)
            wrapper().view_id = _source.view_id;
    }
    start_timer_100ms();
    register_shortcuts();
}

CameraPreviewWindow::~CameraPreviewWindow() {
    // The closing work runs while this class's members still live; the base destructor then finds
    // it done.
    if (!closed())
        window_will_close();
}

double CameraPreviewWindow::ratio_of(const CompactView& view) {
    return usable_ratio(view.size.width() / view.size.height());
}

std::shared_ptr<LivePlayerWindow>
LiveWindowMaker::make_livestream_window(const LivestreamWindowRequest& request) {
    try {
        auto services = _services;
        // This clears the registry in the copy alone. With none, add_shortcut and
        // hold_tag_shortcut return at once.
        if (!request.register_shortcuts)
            services.registry = nullptr;
        return make_live_window<LivestreamWindow>(std::move(services), request);
    } catch (const std::exception& e) {
        korvane::log_message(std::string("live-stream window: ") + e.what());
        return nullptr;
    }
}

std::shared_ptr<LivePlayerWindow>
LiveWindowMaker::make_camera_preview_window(const CameraPreviewWindowRequest& request) {
    try {
        return make_live_window<CameraPreviewWindow>(_services, request);
    } catch (const std::exception& e) {
        korvane::log_message(std::string("camera-preview window: ") + e.what());
        return nullptr;
    }
}

#include "moc_CameraPreviewWindow.cpp"
