#pragma once

// The animated switch of a player view between its camera picture and a top-down drawing of the
// field: the picture fades out under the field's lines, then the camera flies up above the field.

#include <memory>
#include <vector>

#include <glm/vec2.hpp>

#include "renderer/animatable_perspective.hpp"
#include "renderer/player_view_shapes.hpp"
#include "renderer/view.hpp"
#include "renderer/view_content.hpp"
#include "transforms/player_view_transform.hpp"

namespace korvane {

class birdview_controller_t {
public:
    using transform_t = Coordinates::PlayerViewTransform;

    // The shapes one opening added to the view's store.
    struct field_drawing_t {
        using sketch_iterator_t = player_view_shapes_t::iterator_t<locked_object_t<shapes::sketch_data_t>>;
        using circle_iterator_t = player_view_shapes_t::iterator_t<locked_object_t<shapes::CircleData>>;
        using rectangle_iterator_t = player_view_shapes_t::iterator_t<locked_object_t<shapes::RectangleData>>;

        // Changes only the alpha of every shape, each under its own lock.
        void set_alpha(float alpha);
        // Queues the erasure of every shape of the drawing.
        void clear(shapes_wrapper_t& shapes);

        std::vector<sketch_iterator_t> sketches;
        std::vector<circle_iterator_t> circles;
        std::vector<rectangle_iterator_t> rectangles;
    };

    // Takes the view's transform and drawing options together; the view state it animates is a
    // copy pushed onto the transform's stack.
    birdview_controller_t(view_interface_t& view, field_type_t field_type);
    // The caller holds the transform's exclusive lock.
    ~birdview_controller_t();
    birdview_controller_t(const birdview_controller_t&) = delete;
    birdview_controller_t& operator=(const birdview_controller_t&) = delete;

    void begin_animation() { _animating = true; }
    // The caller holds the transform and the options under their exclusive locks.
    void advance_time(float dt, transform_t& transform, view_drawing_options_t& options);
    void set_phase(float phase, transform_t& transform, view_drawing_options_t& options);
    void close() { _closing = true; }
    bool closed() const { return _closing && _phase == 0; }
    float phase() const { return _phase; }

    std::unique_ptr<field_drawing_t> draw_field(field_type_t field_type);
    animatable_perspective_t interpolate_perspective(float c) const;

    // 4x^3, then mirrored: ease(0) = 0, ease(0.5) = 0.5, ease(1) = 1.
    static float ease(float x);

private:
    shapes_wrapper_t* _shapes;
    float _phase = 0;
    bool _animating = false;
    bool _closing = false;
    transform_t::view_state_guard_t _view_state_guard;
    animatable_perspective_t _from;
    animatable_perspective_t _to;
    glm::vec2 _field_size{0.0f, 0.0f};
    std::unique_ptr<field_drawing_t> _drawing;
};

} // namespace korvane
