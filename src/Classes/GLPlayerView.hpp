#pragma once

// The platform player view as its players use it: it shows one recording view, drives its
// player's refreshes from its display link and reports gestures. The host makes it through a
// factory, so players never depend on how and where it draws.

#include "Classes/CameraViewOptions.hpp"
#include "Classes/NewScrubber.hpp"
#include "Classes/PlayerViewController.hpp"
#include "Classes/PlayerViewGestureDelegate.hpp"
#include "Classes/RendererDelegate.hpp"
#include "Classes/TrackedItem.hpp"
#include "Classes/TrackingDataFrame.hpp"

#include "my_vulkan/helpers/render_target.hpp"
#include "networking/transport/server_config.hpp"
#include "renderer/view_content.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/view.hpp"
#include "utils/fixed_point.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <vulkan/vulkan.h>

#include <QRectF>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace korvane {
class recording_data_source_t;
class view_t;
} // namespace korvane

namespace my_vulkan {
class device_t;
}

class GLPlayerView {
public:
    struct config_t {
        QRectF frame;
        korvane::recording_data_source_t* data_source = nullptr;
        // Called from the display link.
        RendererDelegate* renderer_delegate = nullptr;
        // Called on the main thread.
        PlayerViewGestureDelegate* gesture_delegate = nullptr;
        bool allow_gestures = true;
        float distortion = 0;
        // Pan, tilt and zoom.
        std::array<float, 3> initial_ptz{0.0f, 0.0f, 1.0f};
        bool is_ptz = false;
    };

    using factory_t = std::function<std::unique_ptr<GLPlayerView>(config_t)>;

    virtual ~GLPlayerView() = default;

    // Connects the player cut-out client to the server on that context.
    virtual void connect(const korvane::server_config_t& server, boost::asio::io_context* io_context) = 0;

    // The view it was last prepared for.
    virtual std::optional<korvane::schemas::view_t> getCurrentView() const = 0;
    virtual bool hasFieldCalibration() const = 0;
    virtual bool hasColorCorrection() const = 0;

    // Width over height of the drawable.
    virtual void setFixedAspectRatio(float aspect_ratio) = 0;
    // No refreshes between suspend and resume.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual int dragMode() const = 0;
    virtual void setDragMode(int mode) = 0;

    // (Re)builds the view and scene for that recording view and number of streams.
    virtual void prepareWithView(const korvane::schemas::view_t& view, std::optional<glm::vec2> court_size,
                                 korvane::field_type_t field_type, bool keep_shapes,
                                 std::optional<std::size_t> num_streams) = 0;
    // Back to the whole picture, deferred until the view exists.
    virtual void showOverview() = 0;
    // Adds the target unless it is added already.
    virtual void addTarget(const my_vulkan::helpers::render_target_t& target) = 0;
    // Removes the target when it is added.
    virtual void removeTarget(const my_vulkan::helpers::render_target_t& target) = 0;
    virtual bool hasView() const = 0;
    // Video streams of the prepared view; 0 before any.
    virtual std::size_t numStreams() const = 0;

    // On the display link. Keeps the newest picture of each stream; once every stream of the view
    // has one, makes them current, notes the time (90 kHz) as the playhead, applies the
    // calibration when given and answers true.
    virtual bool
    consumeVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                 const std::optional<korvane::schemas::color_calibration_t>& color_calibration) = 0;
    // The same for a caller whose calibration changes seldom and is numbered: a view applies it
    // only when its version differs from the one it last applied (0 is no number: always).
    virtual bool
    consumeLiveVideo(const NewScrubber::frames_type& frames, korvane::time_point_t time,
                     const std::optional<korvane::schemas::color_calibration_t>& color_calibration,
                     std::uint64_t calibration_version) {
        return consumeVideo(frames, time, color_calibration);
    }
    // Shows the frame's tracked items and follows the given ones; nothing without a view.
    virtual void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>& frame,
                                          const std::vector<TrackedItem>& valid_items_to_follow) = 0;
    // The picture is faded out fully (behind an open bird view).
    virtual bool isFadedOut() const = 0;
    virtual bool isBirdviewVisible() const = 0;
    // Opens or closes the bird view; true when it opened one.
    virtual bool toggleBirdview() = 0;
    // Pan, tilt and zoom of the view; none without a view.
    virtual std::optional<std::array<float, 3>> getPTZ() const = 0;
    // Joystick and keyboard input to the view's pan, tilt and zoom.
    virtual void setEnable_joystick(bool enabled) = 0;
    // The joystick or the held keys as (pan, tilt, zoom) speeds, scaled by the sensitivities;
    // any thread.
    virtual glm::vec3 getPTZMovement() const = 0;
    // Stops the display link and releases the view and its frames; later calls find none.
    virtual void destroy() = 0;

    virtual CameraViewOptions& options() = 0;

    // The core's view of the prepared recording view (its shape store holds the drawings) and
    // the gesture controller with its drawing tools; none before a preparation and after destroy.
    virtual std::shared_ptr<korvane::view_t> getCppView() const = 0;
    virtual std::shared_ptr<PlayerViewController> getCppViewUI() const = 0;

    // What the playback clock decodes with.
    virtual my_vulkan::device_t& device() = 0;
    // The colour format of what it draws into.
    virtual VkFormat getColorFormat() const = 0;
    virtual unsigned getDepth() const = 0;
};
