#pragma once

// The live-stream and camera-preview windows beside the main window: at most one open window per
// live stream and per camera source, closed ones dropped at the next cleanup, all closed at once,
// and the previews' layout saved to and restored from the settings ("window_state"). The windows
// themselves come from a factory; the registry decides what opens and with what. Main thread only.

#include "app/Classes/CompactView.hpp"
#include "app/Classes/Source.hpp"
#include "app/Classes/WindowRegistry.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWindow;

// In this order: the raw values are stored with the layout.
enum class LivePlayerType {
    livestream = 0,
    camera_preview_ptz = 1,
    camera_preview_bullet = 2,
    camera_preview_pano = 3
};

// What the registry needs of an open live-stream or camera-preview window.
class LivePlayerWindow {
public:
    virtual ~LivePlayerWindow() = default;
    // True from the moment it closes; the window then asks the registry to clean up.
    virtual bool closed() const = 0;
    virtual void close() = 0;
    // To the front, with the keyboard focus.
    virtual void raise() = 0;
    // "x y w h sx sy sw sh": the window's frame, then its screen's available geometry.
    virtual QString frame_descriptor() const = 0;
    virtual void set_frame_descriptor(const QString& descriptor) = 0;
};

struct LivestreamWindowRequest {
    QUuid recording_id;
    QString recording_name;
    QUuid view_id;
    QUuid livestream_id;
    int livestream_index = 0;
    QString livestream_name;
    QString livestream_friendly_name;
    double distortion = 0;
    // The first source of the stream's view, when the site lists one.
    std::optional<Source> source;
    std::optional<QUuid> site_id;
    // Off for a read-only user: the window takes no global keys.
    bool register_shortcuts = true;
};

struct CameraPreviewWindowRequest {
    Source source;
    CompactView view;
    LivePlayerType type = LivePlayerType::camera_preview_bullet;
    std::optional<QUuid> site_id;
};

class LiveWindowFactory {
public:
    virtual ~LiveWindowFactory() = default;
    // Shown when made; none when it cannot be made.
    virtual std::shared_ptr<LivePlayerWindow>
    make_livestream_window(const LivestreamWindowRequest& request) = 0;
    virtual std::shared_ptr<LivePlayerWindow>
    make_camera_preview_window(const CameraPreviewWindowRequest& request) = 0;
};

// Frame descriptors: "x y w h sx sy sw sh", integers, single blanks.
namespace FrameDescriptor {
QString make(const QRect& frame, const QRect& screen);
// The window's frame and its screen's; none for text that is not eight integers.
std::optional<std::pair<QRect, QRect>> parse(const QString& descriptor);
// The frame's width and height; none for text whose third and fourth pieces are not numbers.
std::optional<QSizeF> to_size(const QString& descriptor);
// The window's frame (without the title bar) and its screen's available geometry.
QString of_window(const QWindow& window);
// Places the window on the descriptor's frame; a size only where windows cannot be placed.
void apply(QWindow& window, const QString& descriptor);
} // namespace FrameDescriptor

class LiveWindows : public WindowRegistry {
public:
    static constexpr const char* windowStateKey = "window_state";
    static constexpr int maxFrameAttempts = 10;

    struct config_t {
        std::shared_ptr<LiveWindowFactory> factory;
        std::shared_ptr<platform::settings_store_t> settings;
        platform::main_queue_t* queue = nullptr;
        std::function<QList<Source>()> sources;
        std::function<QList<CompactView>()> views;
        std::function<bool()> is_user_readonly;
        std::function<std::optional<QUuid>()> site_id;
        // The main window's descriptor (none without a main window) and bringing it forward.
        std::function<std::optional<QString>()> main_window_frame;
        std::function<void()> focus_main_window;
    };

    explicit LiveWindows(config_t config);
    ~LiveWindows() override;

    // The dashboard's "openLivestreamWindow" and "openCameraPreviewWindow" (and the PTZ controls'
    // and the restore's previews). A request missing a member or with an id that is not a UUID
    // opens nothing and says so in the log.
    void open_livestream_window(const QVariantMap& request) override;
    void open_camera_preview_window(const QVariantMap& request,
                                    const std::optional<QString>& frame_descriptor = std::nullopt) override;
    // Applies the descriptor 0.3 s later, again until the window's size matches, at most
    // maxFrameAttempts times.
    void resize_window_to_frame(std::weak_ptr<LivePlayerWindow> window, const QString& descriptor,
                                int attempt = 1);

    void close_popup_windows() override;
    void cleanup_windows() override;
    void save_current_window_state() override;
    void restore_last_window_state() override;

    std::size_t livestream_window_count() const { return _livestreams.size(); }
    std::size_t camera_preview_window_count() const { return _previews.size(); }
    std::shared_ptr<LivePlayerWindow> livestream_window(const QUuid& id) const;
    std::shared_ptr<LivePlayerWindow> camera_preview_window(const QUuid& id) const;

private:
    struct preview_t {
        std::shared_ptr<LivePlayerWindow> window;
        Source source;
        LivePlayerType type;
    };

    config_t _config;
    // Keyed by id in opening order: the saved layout follows it.
    std::vector<std::pair<QUuid, std::shared_ptr<LivePlayerWindow>>> _livestreams;
    std::vector<std::pair<QUuid, preview_t>> _previews;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
