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
//
// Input (main thread): mouse, wheel, pinch and keys become calls of the core's gesture
// controller, or key flags that the render step turns into a PTZ velocity together with the
// joystick. Points are the item's own logical coordinates from its top left.

#include "Classes/CameraViewOptions.hpp"
#include "Classes/GLPlayerView.hpp"
#include "Classes/PTZMovement.hpp"
#include "Classes/PlayerViewController.hpp"
#include "Classes/PlayerViewKeyDownDelegate.hpp"
#include "Classes/Utilities.hpp"
#include "Classes/VulkanView.hpp"

#include "Joystick/JoystickController.hpp"

#include "renderer/view.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "utils/emwa.hpp"

#include <boost/circular_buffer.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <QPointF>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
    Q_PROPERTY(qint64 tapMode READ tapMode WRITE setTapMode NOTIFY tapModeChanged)
    Q_PROPERTY(int dragMode READ dragMode WRITE setDragMode NOTIFY dragModeChanged)
    Q_PROPERTY(QString hud_message READ hud_message WRITE setHud_message NOTIFY hud_messageChanged)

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
    // Only stored: the controller takes it at the start of the next drag.
    void setDragMode(int mode) override;
    void prepareWithView(const korvane::schemas::view_t& view, std::optional<glm::vec2> court_size,
                         korvane::field_type_t field_type, bool keep_shapes,
                         std::optional<std::size_t> num_streams) override;
    void showOverview() override;
    void addTarget(const my_vulkan::helpers::render_target_t& target) override;
    void removeTarget(const my_vulkan::helpers::render_target_t& target) override;
    bool hasView() const override;
    bool consumeVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                      const std::optional<korvane::schemas::color_calibration_t>& color_calibration) override;
    bool consumeLiveVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                          const std::optional<korvane::schemas::color_calibration_t>& color_calibration,
                          std::uint64_t calibration_version) override;
    void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>& frame,
                                  const std::vector<TrackedItem>& valid_items_to_follow) override;
    bool isFadedOut() const override;
    bool isBirdviewVisible() const override;
    std::optional<std::array<float, 3>> getPTZ() const override;
    void setEnable_joystick(bool enabled) override { _enable_joystick = enabled; }
    void destroy() override;
    CameraViewOptions& options() override;
    my_vulkan::device_t& device() override { return VulkanView::device(); }
    VkFormat getColorFormat() const override { return VulkanView::getColorFormat(); }
    unsigned getDepth() const override { return unsigned(VulkanView::getDepth()); }

    // One refresh at that time (seconds): what the window's frames call.
    void renderWithTimestamp(double timestamp);
    bool hasFrame() const;
    void disconnect();
    std::shared_ptr<korvane::view_t> getCppView() const override;
    std::shared_ptr<PlayerViewController> getCppViewUI() const override;
    std::optional<korvane::time_point_t> getCurrentVideoTime() const;
    QString current_view_id() const;
    std::size_t numStreams() const override;
    bool isSuspended() const { return _suspended; }
    bool joystickEnabled() const { return _enable_joystick; }
    // The lost time carried to the next drawn refresh, in seconds.
    double lostTime() const;

    // Tap and drag modes; the global setters announce "tapMode" or "dragMode" around the change.
    qint64 tapMode() const { return _tap_mode; }
    void setTapMode(qint64 mode);
    void setGlobalTapMode(qint64 mode);
    void setGlobalDragMode(qint64 mode);
    qint64 getGlobalTapMode() const { return tapMode(); }
    qint64 getGlobalDragMode() const { return dragMode(); }
    // Whether a click waits for a possible double click.
    bool clickWaitsForDoubleClick() const { return _double_click_recognised && _tap_mode < 2; }

    // Drags in the controller's user interface points.
    void beginPanAt(QPointF p, bool forceTranslate);
    void panTo(QPointF p, QPointF velocity);
    void endPanning();
    void threeFingerPanWithVelocity(QPointF) {}

    // Drawing tools.
    void subMenuAction(SubMenuItem item, bool selected);
    void undoLastShape();
    void clearAllShapes();
    bool lastShapeFinishable() const;
    bool hasShapes() const;
    glm::vec4 getColorFromUserSettings(SubMenuItem item, korvane::Shape shape, float alpha) const;
    glm::vec4 getPrimaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha) const;
    glm::vec4 getSecondaryColorFromUserSettingsForShape(korvane::Shape shape, float alpha) const;
    static QString shapeToString(korvane::Shape shape);

    // View toggles: the options' flips take effect at the next draw.
    void toggleRawVideo();
    void toggleColorCorrection();
    void toggleNoClip();
    void toggleCrossfade();
    bool toggleBirdview() override;

    // Held weakly: the holder clears it before it goes.
    void setKeyDownDelegate(PlayerViewKeyDownDelegate* delegate) { _key_down_delegate = delegate; }

    // PTZ movement: the joystick or the held keys as (pan, tilt, zoom) speeds; any thread.
    glm::vec3 getPTZMovement() const override;
    glm::vec3 ptz_movement() const { return getPTZMovement(); }
    PTZMovement::keys_t keyFlags() const;
    PTZMovement::sensitivities_t sensitivities() const;
    // Reads the sensitivities and the joystick's zoom step gain from the settings again.
    void fetchSensitivityValues();
    const JoystickController& joystickController() const { return *_joystick; }
    bool isPtz() const { return _config.is_ptz; }

    // The gyroscope, in degrees; nothing without a controller.
    void startGyro();
    void applyGyroscopeWithPitch(float pitch, float roll, float yaw);
    void stopGyro();

    QString hud_message() const;
    void setHud_message(const QString& message);

    // The settings key of the joystick's zoom step gain (a float; missing: the default).
    static const QString zoom_step_gain_key;
    // The notification every click posts: sent by the view's GLPlayerView, with "x" and "y" (the
    // item's point) and "sender" (the item as a QObject).
    static const QString tap_event_notification;

Q_SIGNALS:
    void current_view_idChanged();
    void tapModeChanged();
    void dragModeChanged();
    void hud_messageChanged();
    // Around a global mode change, with "tapMode" or "dragMode".
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

protected:
    void renderFrame() override;
    bool wantsFrames() const override { return !_suspended && !_destroyed; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    using frame_ptr_t = korvane::frame_ptr_t<VkDescriptorImageInfo>;
    using frame_set_t = std::vector<frame_ptr_t>;

    using clock_t = std::chrono::steady_clock;
    enum key_flag_t : unsigned {
        key_left = 1,
        key_right = 2,
        key_up = 4,
        key_down = 8,
        key_zoom_in = 16,
        key_zoom_out = 32,
        key_shift = 64
    };
    // A press of the left button until its release.
    struct press_t {
        QPointF position;
        clock_t::time_point time;
        bool panning = false;
        bool long_pressed = false;
        // The second press of a double click: its release does nothing.
        bool double_click = false;
    };

    void setDefaults();
    void prepareTransform();
    void advanceAnimation(float dt);
    void draw();
    void updateFPS();
    void drawStatus();
    void drawReferencePoints();
    void drawWorldRegistration();

    // The core controller, when the view and its controller exist.
    std::shared_ptr<PlayerViewController> inputController() const;
    bool canPan() const;
    void pan(Qt::GestureState state, QPointF p);
    void click(QPointF p);
    void tap(QPointF p);
    void longPress();
    void setKeyFlag(unsigned flag, bool on);
    // Which flag the key sets; 0 for keys the view does not use.
    static unsigned keyFlagOf(const QKeyEvent& event);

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
    // The numbered calibration last applied, and to which view: a new view has none.
    std::uint64_t _applied_calibration_version = 0;
    std::weak_ptr<korvane::view_t> _calibrated_view;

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

    // Overlays pushed by the last draw, erased by the next.
    std::vector<korvane::player_view_shapes_t::generic_iterator> _annotations;
    korvane::emwa<float> _fps_averager;
    std::optional<clock_t::time_point> _last_time;
    mutable std::mutex _hud_mutex;
    std::string _hud_message;

    // Input, on the main thread.
    std::atomic<qint64> _tap_mode{0};
    bool _double_click_recognised = true;
    std::optional<press_t> _press;
    std::optional<clock_t::time_point> _last_drag_time;
    // Recent positions of the pan, for its velocity.
    std::deque<std::pair<clock_t::time_point, QPointF>> _pan_samples;
    std::optional<QPointF> _pending_click;
    QTimer _click_timer;
    QTimer _long_press_timer;
    PlayerViewKeyDownDelegate* _key_down_delegate = nullptr;

    // Read by the render step.
    std::atomic<unsigned> _key_flags{0};
    std::shared_ptr<const PTZMovement::sensitivities_t> _sensitivities;
    std::unique_ptr<JoystickController> _joystick;
};
