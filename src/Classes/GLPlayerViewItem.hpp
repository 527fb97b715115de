#pragma once

// The player view in a Qt Quick scene: a VulkanView that holds the core's view of one recording
// view, runs the render loop at every frame of its window (the render step asks the renderer
// delegate for a new frame set, advances the animations and draws), and draws its capture targets
// in the same frames.
//
// Threads: preparation, options, suspend/resume and destroy on the main thread; the render step
// at the scene graph's sync point on the window's render thread (or from a test's thread with
// injected timestamps); capture targets from any thread. One recursive lock serialises the render
// step, preparation, capture targets, showOverview and the teardown of the core objects; the
// delegate may prepare again from inside its render answer.

#include "Classes/CameraViewOptions.hpp"
#include "Classes/GLPlayerView.hpp"
#include "Classes/PlayerViewController.hpp"
#include "Classes/VulkanView.hpp"

#include "renderer/view.hpp"
#include "renderer/view_backend_vulkan.hpp"

#include <boost/circular_buffer.hpp>
#include <glm/vec3.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class GLPlayerViewItem : public VulkanView, public GLPlayerView {
    Q_OBJECT
    Q_PROPERTY(QString current_view_id READ current_view_id NOTIFY current_view_idChanged)

public:
    // The longest step the animations advance by at once.
    static constexpr double max_animation_step = 0.1;

    // Controllers from the factory (none: a view without gestures or following).
    explicit GLPlayerViewItem(GLPlayerView::config_t config,
                              PlayerViewController::factory_t controllers = gestureControllers(),
                              QQuickItem* parent = nullptr);
    ~GLPlayerViewItem() override;

    // The core's gesture controller over each prepared view.
    static PlayerViewController::factory_t gestureControllers();
    // Views made as children filling `area`, with controllers from the factory.
    static GLPlayerView::factory_t
    factory(QQuickItem* area, PlayerViewController::factory_t controllers = gestureControllers());

    // GLPlayerView
    void connect(const korvane::server_config_t& server, boost::asio::io_context* io_context) override;
    std::optional<korvane::schemas::view_t> getCurrentView() const override;
    bool hasFieldCalibration() const override;
    bool hasColorCorrection() const override;
    void setFixedAspectRatio(float aspect_ratio) override { VulkanView::setFixedAspectRatio(aspect_ratio); }
    void suspend() override;
    void resume() override;
    int dragMode() const override { return _drag_mode; }
    void setDragMode(int mode) override { _drag_mode = mode; }
    void prepareWithView(const korvane::schemas::view_t& view, std::optional<glm::vec2> court_size,
                         korvane::field_type_t field_type, bool keep_shapes,
                         std::optional<std::size_t> num_streams) override;
    void showOverview() override;
    void addTarget(const my_vulkan::helpers::render_target_t& target) override;
    void removeTarget(const my_vulkan::helpers::render_target_t& target) override;
    bool hasView() const override;
    bool consumeVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                      const std::optional<korvane::schemas::color_calibration_t>& color_calibration) override;
    void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>& frame,
                                  const std::vector<TrackedItem>& valid_items_to_follow) override;
    bool isFadedOut() const override;
    bool isBirdviewVisible() const override;
    std::optional<std::array<float, 3>> getPTZ() const override;
    void setEnable_joystick(bool enabled) override { _enable_joystick = enabled; }
    void destroy() override;
    CameraViewOptions& options() override;
    my_vulkan::device_t& device() override { return VulkanView::device(); }
    unsigned getDepth() const override { return unsigned(VulkanView::getDepth()); }

    // One refresh at that time (seconds): what the window's frames call.
    void renderWithTimestamp(double timestamp);
    bool hasFrame() const;
    void disconnect();
    std::shared_ptr<korvane::view_t> getCppView() const override;
    std::shared_ptr<PlayerViewController> getCppViewUI() const override;
    std::optional<korvane::time_point_t> getCurrentVideoTime() const;
    QString current_view_id() const;
    std::size_t numStreams() const;
    bool isSuspended() const { return _suspended; }
    bool joystickEnabled() const { return _enable_joystick; }
    // The lost time carried to the next drawn refresh, in seconds.
    double lostTime() const;

Q_SIGNALS:
    void current_view_idChanged();

protected:
    void renderFrame() override;
    bool wantsFrames() const override { return !_suspended && !_destroyed; }

private:
    using frame_ptr_t = korvane::frame_ptr_t<VkDescriptorImageInfo>;
    using frame_set_t = std::vector<frame_ptr_t>;

    void setDefaults();
    void prepareTransform();
    void advanceAnimation(float dt);
    void draw();

    GLPlayerView::config_t _config;
    PlayerViewController::factory_t _controller_factory;
    mutable std::recursive_mutex _lock;

    std::shared_ptr<korvane::view_t> _view;
    std::shared_ptr<PlayerViewController> _view_ui;
    std::shared_ptr<korvane::view_backend_vulkan_t::shared_resource_t> _shared_view_resources;
    std::optional<korvane::view_backend_vulkan_t::target_reference_t> _render_target_reference;
    std::vector<
        std::pair<my_vulkan::helpers::render_target_t, korvane::view_backend_vulkan_t::target_reference_t>>
        _capture_targets;

    std::optional<korvane::schemas::view_t> _current_view;
    QString _current_view_id;
    korvane::field_type_t _field_type{};
    std::optional<std::size_t> _num_streams;
    std::map<std::string, glm::vec3> _view_positions;
    bool _view_initialized = false;
    bool _show_overview_on_initialization = false;

    frame_set_t _next_frame;
    frame_set_t _current_frame;
    boost::circular_buffer<frame_set_t> _texture_keepalive_buffer;
    std::optional<korvane::time_point_t> _current_video_time;
    bool _has_valid_color_correction = false;

    std::optional<double> _last_display_time;
    double _lost_time = 0;

    // Every options object handed out stays alive: holders may keep a reference across a
    // preparation, which hands out a fresh one.
    std::vector<std::unique_ptr<CameraViewOptions>> _options;
    std::atomic<CameraViewOptions*> _current_options{nullptr};
    std::atomic<int> _drag_mode{0};
    std::atomic<bool> _enable_joystick{true};
    std::atomic<bool> _suspended{false};
    std::atomic<bool> _destroyed{false};
    // The item's size at the last sync point, for the render step.
    QSizeF _synced_size;
    QSizeF _synced_backing;
};
