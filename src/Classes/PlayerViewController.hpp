#pragma once

// The gesture and animation controller of one prepared player view, as the view host drives
// it: made for every view the host prepares, told the playhead and each drawn frame, advanced by
// the render step, and asked to follow tracked items. The host replaces it only inside
// preparation and teardown.

#include "networking/transport/server_config.hpp"
#include "transforms/coordinates.hpp"
#include "utils/fixed_point.hpp"

#include <glm/vec3.hpp>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace boost::asio {
class io_context;
}

namespace korvane {
class view_t;
class player_view_ui_t;
enum class field_type_t : int;
} // namespace korvane

class PlayerViewController {
public:
    using factory_t = std::function<std::shared_ptr<PlayerViewController>(std::shared_ptr<korvane::view_t>,
                                                                          korvane::field_type_t)>;

    virtual ~PlayerViewController() = default;

    virtual void notify_playhead(korvane::time_point_t time) = 0;
    virtual void notify_draw() = 0;
    virtual void advance_animation(float dt) = 0;
    // Zooms about the viewport's centre by the factor.
    virtual void zoom_center_by(float factor, bool smooth) = 0;

    virtual void stop_following() = 0;
    // Pan, tilt and zoom; none: hold where it is.
    virtual void follow_ptz(std::optional<glm::vec3> target, bool follow_zoom, float period) = 0;
    virtual void follow_item(korvane::coordinates::Field position) = 0;
    virtual bool is_following_gyro() const = 0;
    virtual bool is_birdview_visible() const = 0;

    virtual void connect(boost::asio::io_context& io_context, const korvane::server_config_t& server) = 0;
    virtual void disconnect() = 0;

    // The user's drawings, carried from the controller of one view to that of the next when the
    // shapes are kept; opaque to the host.
    virtual std::any annotations() const = 0;
    virtual void set_annotations(std::any annotations) = 0;

    // The core's controller that takes the view's input; none for controllers without input.
    virtual korvane::player_view_ui_t* gestures() { return nullptr; }
};
