#pragma once

// The interaction controller of one player view: taps, drags and pinches from the user interface
// become annotation shapes in the view's store or motion of the view's transform, which the
// display thread animates in fixed steps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "networking/transport/server_config.hpp"
#include "renderer/birdview_controller.hpp"
#include "renderer/blob_processor.hpp"
#include "renderer/inert_follower.hpp"
#include "renderer/player_view_shapes.hpp"
#include "renderer/sketcher.hpp"
#include "renderer/view.hpp"
#include "renderer/view_content.hpp"
#include "transforms/coordinates.hpp"
#include "utils/emwa.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

// What a tap adds; other values (the host's 0 and 1) add nothing.
enum class tap_mode_t : std::int32_t {
    none = 0,
    player_marker = 2,
    connected_lines = 3,
    polygon = 4,
    curve = 5
};

// What a drag does.
enum class drag_mode_t : std::int32_t {
    pan = 0,
    sketch = 1,
    arrow = 2,
    ballistic_arrow = 3,
    rectangle = 4,
    circle = 5,
    blob = 6
};

class player_view_ui_t {
public:
    using transform_t = Coordinates::PlayerViewTransform;
    using user_interface = coordinates::user_interface;
    using generic_iterator = player_view_shapes_t::generic_iterator;
    // The shape's colour first; markers use both.
    using color_pair_t = std::pair<glm::vec4, glm::vec4>;
    using color_provider_t = std::function<color_pair_t(Shape)>;

    // Following a PTZ camera: (pan, tilt, zoom) in the calibrated view's terms.
    struct ptz_follow_t {
        std::optional<glm::vec3> target;
        inert_follower_t<glm::vec3> follower;
        bool follow_zoom = false;
    };
    // Following a tracked item's pan/tilt.
    struct item_follow_t {
        glm::vec2 target{0.0f, 0.0f};
        inert_follower_t<glm::vec2> follower;
    };
    // The gyroscope's pan/tilt added to the view's pan/tilt when gyro following began.
    struct gyro_follow_t {
        glm::vec2 reference{0.0f, 0.0f};
        glm::vec2 gyro{0.0f, 0.0f};
    };
    // The alternative's index is the follow mode; the last one is none.
    using follow_t = std::variant<ptz_follow_t, item_follow_t, gyro_follow_t, std::monostate>;
    static constexpr std::size_t follow_ptz_mode = 0;
    static constexpr std::size_t follow_item_mode = 1;
    static constexpr std::size_t follow_gyro_mode = 2;
    static constexpr std::size_t follow_none_mode = 3;

    // The animation's state as one copy, for the host's and tests' inspection.
    struct motion_t {
        user_interface zoom_anchor{0.0f, 0.0f};
        float zoom_speed = 0;
        float zoom_target = 1;
        follow_t follow;
        float flick_strength = 0;
        glm::vec2 flick_velocity{0.0f, 0.0f};
        emwa<glm::vec2> velocity_average;
        bool panning = false;
        bool pinching = false;
        float pinch_start_scale = 1;
        float pinch_base_scale = 1;
        bool birdview = false;
    };

    // Reads the transform's surface scale as the first zoom target.
    player_view_ui_t(std::shared_ptr<view_interface_t> view, color_provider_t color_provider,
                     field_type_t field_type);
    // Releases the cut-out client first, then removes the bird view from the transform.
    ~player_view_ui_t();
    player_view_ui_t(const player_view_ui_t&) = delete;
    player_view_ui_t& operator=(const player_view_ui_t&) = delete;

    // Tools. A tool that needs a colour without a colour provider throws std::logic_error.
    void set_tap_mode(tap_mode_t mode);
    void set_drag_mode(drag_mode_t mode);
    tap_mode_t tap_mode() const;
    drag_mode_t drag_mode() const;
    void tap(user_interface p);
    void begin_drag(user_interface p, bool force_pan);
    // v is only traced; dt is the time in seconds since the previous drag event.
    void continue_drag(user_interface p, user_interface v, float dt);
    void end_drag(float dt);
    void finish_last_shape();
    bool last_shape_finishable();
    void undo_last_point_in_shape();
    void add_curve_point_with_playhead(coordinates::Field p, time_point_t t);
    // The newest curve; the caller locks the curve itself.
    locked_object_t<shapes::CurveData>* get_last_curve();

    // The user's annotations, oldest first.
    std::vector<generic_iterator> annotations() const;
    void set_annotations(std::vector<generic_iterator> annotations);
    bool has_annotations() const;
    void undo_last_annotation();
    void clear_annotations();
    // A new time removes every cut-out: they belong to the picture they were cut from.
    void notify_playhead(time_point_t t);
    // Removes every cut-out, those of the annotations once each, then the view's others.
    void clear_blobs();
    void set_blob_arrow_enabled(bool enabled);
    void connect(boost::asio::io_context& io_context, server_config_t server);
    void disconnect();

    // Motion.
    void double_tap(user_interface p);
    void start_pinch();
    void continue_pinch(user_interface p, float scale);
    void end_pinch();
    // A factor or scale that is not finite and positive is ignored.
    void zoom_by(float factor, user_interface p, bool animate);
    void zoom_center_by(float factor, bool animate);
    void zoom_momentum(float scale, user_interface p);
    void follow_ptz(std::optional<glm::vec3> target, bool follow_zoom, float period);
    void follow_item(coordinates::Field position);
    void follow_gyro(coordinates::PanTilt value);
    void stop_following();
    bool is_following_gyro() const;
    // Display thread: integrates the animations over dt seconds in steps of at most 3 ms.
    void advance_animation(float dt);
    // Answers true when it opened a bird view.
    bool toggle_birdview();
    bool is_birdview_visible();
    // Display thread, after each drawn frame.
    void notify_draw();

    motion_t motion() const;

    // The caller holds the UI mutex; the form with the transform also its exclusive lock, the
    // other takes that lock itself.
    void unsafe_finish_last_shape();
    void unsafe_end_drag(float dt);
    void unsafe_zoom_to(float zoom, user_interface p, bool animate, transform_t& transform);
    void unsafe_zoom_to(float zoom, user_interface p, bool animate);

private:
    // Tool steps, under the UI mutex.
    void add_player_marker(user_interface p);
    void add_connected_line_corner(user_interface p);
    void add_polygon_corner(user_interface p);
    void add_curve_point(user_interface p);
    template <class V> locked_object_t<V>& add_annotation(V shape);
    color_pair_t colors(Shape shape) const;

    // Animation steps, under the UI mutex with the transform (and the options) held.
    void constrain_zoom(transform_t& transform, bool animate);
    void animate_follower(float step, transform_t& transform);
    void animate_zoom(float step, transform_t& transform);
    void animate_flick(float step, transform_t& transform, const view_drawing_options_t& options);
    void pan_start();
    void pan_step(transform_t& transform, const view_drawing_options_t& options, user_interface p, float dt);
    void flick_start(float dt);
    float overview_zoom(const transform_t& transform) const;
    user_interface viewport_centre(const transform_t& transform) const;

    // Drops the sketcher and the drag's shape when they are the annotation leaving the store.
    void forget(const generic_iterator& it);
    // Takes the cut-outs out of the annotations and erases each once.
    void unsafe_remove_blobs();
    void handle_blob(blob_processor_t::outcome_t outcome);
    // The caller holds the transform's exclusive lock.
    void unsafe_destroy_birdview();

    mutable std::mutex _mutex;
    tap_mode_t _tap_mode = tap_mode_t::none;
    drag_mode_t _drag_mode = drag_mode_t::pan;
    std::shared_ptr<view_interface_t> _view;
    color_provider_t _color_provider;
    user_interface _zoom_anchor{0.0f, 0.0f};
    float _zoom_speed = 0;
    float _zoom_target = 1;
    follow_t _follow{std::monostate{}};
    float _flick_strength = 0;
    glm::vec2 _flick_velocity{0.0f, 0.0f};
    std::optional<sketcher_t> _sketcher;
    // The sketch the sketcher writes into, so that an undo or clear can drop the sketcher with it.
    std::optional<generic_iterator> _sketch;
    emwa<glm::vec2> _velocity_average{glm::vec2(0.0f), 0.0f, 0.05f, 0.0f};
    std::optional<user_interface> _last_drag_point;
    bool _panning = false;
    bool _blob_arrow_enabled = false;
    bool _force_pan = false;
    bool _pinching = false;
    float _pinch_start_scale = 1;
    float _pinch_base_scale = 1;
    field_type_t _field_type;
    bool _blob_drag_active = false;
    // The shape the current drag's beginning created in modes 2 to 5, if any.
    std::optional<generic_iterator> _drag_shape;
    std::unique_ptr<birdview_controller_t> _birdview;
    std::vector<generic_iterator> _annotations;
    time_point_t _playhead{0};
    // Last, so that it goes first: its destruction waits for a reply being delivered.
    std::shared_ptr<blob_processor_t> _blob_processor;
};

} // namespace korvane
