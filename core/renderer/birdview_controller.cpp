/*
 * Fades a drawing of the field in over the player view and then moves the view's camera to a pose
 * above it. The constructor records the present and the top-down pose, pushes a view state to
 * animate and adds the field's shapes to the view's store. advance_time then moves one phase
 * between 0 and 2, and set_phase derives the shapes' alpha, the options and the pushed state from
 * it: 0 to 1 is the fade, 1 to 2 the flight. Closing runs the same phase backwards from wherever
 * it stands, and the destructor erases the shapes.
 */
#include "renderer/birdview_controller.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "utils/contracts.hpp"

namespace korvane {

namespace {

using coordinates::coordinate_system_t;
using shapes::fill_style_t;

animatable_perspective_t pose_of(const Coordinates::birdview_perspective_t& b) {
    return animatable_perspective_t({b.eye, b.target, b.up, b.scale});
}

// Builds one drawing's shapes into a batch, remembering where each one lands.
class drawing_builder_t {
public:
    explicit drawing_builder_t(birdview_controller_t::field_drawing_t& drawing) : _drawing(drawing) {}

    // Without a feather of its own the sketch keeps the renderer's default edge.
    void line(std::initializer_list<glm::vec2> points, bool closed, float width, const glm::vec4& color,
              std::int32_t order, std::optional<glm::vec2> feather = std::nullopt) {
        shapes::sketch_data_t sketch(color, shapes::Polyline(points, closed, width),
                                     coordinate_system_t::field);
        if (feather)
            sketch.feather = *feather;
        // The iterator push returns is kept, because set_alpha and clear reach the shape through
        // it after the batch has moved into the view's store. It must therefore stay valid across
        // that move.
        _drawing.sketches.push_back(
            _batch.push(locked_object_t<shapes::sketch_data_t>(std::move(sketch)), order));
    }
    void circle(glm::vec2 centre, glm::vec2 rim, const glm::vec4& color, float line_width, float start,
                float end, std::int32_t order) {
        shapes::CircleData c(centre, rim, color, fill_style_t::none, coordinate_system_t::field, line_width);
        c.start_angle = start;
        c.end_angle = end;
        _drawing.circles.push_back(_batch.push(locked_object_t<shapes::CircleData>(std::move(c)), order));
    }
    void rectangle(glm::vec3 from, glm::vec3 to, const glm::vec4& color, coordinate_system_t system,
                   std::int32_t order) {
        _drawing.rectangles.push_back(_batch.push(
            locked_object_t<shapes::RectangleData>(from, to, color, fill_style_t::solid, system), order));
    }

    // Call it last: a shape built afterwards would land in the moved-from batch and not in the
    // store.
    player_view_shapes_t take() { return std::move(_batch); }

private:
    // The drawing must outlive the builder. draw_field creates it first, and returning its
    // unique_ptr does not move the object.
    birdview_controller_t::field_drawing_t& _drawing;
    player_view_shapes_t _batch;
};

// The colours start with alpha 0; set_alpha later gives all shapes the same alpha, so only red,
// green and blue matter here.
constexpr glm::vec4 white_line{1, 1, 1, 0};
constexpr glm::vec4 surround{0, 0.4f, 0, 0};
constexpr float line_width = 0.15f;

void draw_soccer(drawing_builder_t& d, glm::vec2 h) {
    d.line({{-h.x, -h.y}, {h.x, -h.y}, {h.x, h.y}, {-h.x, h.y}}, true, line_width, white_line, 0);
    d.line({{0, -h.y}, {0, h.y}}, true, line_width, white_line, 0);
    for (const float side : {1.0f, -1.0f}) {
        const float x = side * h.x;
        const float inner = side * (h.x - 16.5f);
        // Left open, because the missing fourth side lies on the outline drawn above.
        d.line({{x, -20.15f}, {inner, -20.15f}, {inner, 20.15f}, {x, 20.15f}}, false, line_width, white_line,
               -1);
    }
    for (const float side : {1.0f, -1.0f}) {
        const float x = side * h.x;
        const float inner = side * (h.x - 5.5f);
        d.line({{x, -8.16f}, {inner, -8.16f}, {inner, 8.16f}, {x, 8.16f}}, false, line_width, white_line, -1);
    }
    d.circle({0, 0}, {9.5f, 0}, white_line, 0.3f, -180, 180, -1);
    // The ground reaches 10 units past the outline on each side and has the lowest order of the
    // drawing, -2 against the lines' -1 and 0.
    d.rectangle({-h.x - 10, -h.y - 10, 0}, {h.x + 10, h.y + 10, 0}, surround, coordinate_system_t::field, -2);
}

// Only the outline, the length of the cross lines and the ground follow the field's size. The x
// positions 22, 39, 42 and 44 are fixed distances from the centre.
void draw_rugby(drawing_builder_t& d, glm::vec2 h) {
    d.line({{-h.x, -h.y}, {h.x, -h.y}, {h.x, h.y}, {-h.x, h.y}}, true, line_width, white_line, 0);
    for (const float x : {0.0f, -22.0f, 22.0f, -44.0f, 44.0f})
        d.line({{x, -h.y}, {x, h.y}}, true, line_width, white_line, 0);
    for (const float side : {-1.0f, 1.0f}) {
        d.line({{side * 39, 2.3f}, {side * 44, 2.3f}, {side * 44, -2.3f}, {side * 39, -2.3f}}, false,
               line_width, white_line, -1);
        d.line({{side * 42, 2.3f}, {side * 42, -2.3f}}, true, line_width, white_line, 0);
    }
    d.rectangle({-h.x - 10, -h.y - 10, 0}, {h.x + 10, h.y + 10, 0}, surround, coordinate_system_t::field, -2);
}

// Takes no field size: all measures are constants. Each radius gives a half circle and two
// straights of length 100, at x = r and x = -r.
void draw_speed_skating(drawing_builder_t& d) {
    constexpr glm::vec4 black{0, 0, 0, 0};
    constexpr std::array<float, 4> radii{22.25f, 26.25f, 30.25f, 34.25f};
    for (const float r : radii)
        d.circle({0, 0.5f}, {0, r + 0.5f}, black, 0.25f, -90, 90, -1);
    // Given in viewport coordinates, unlike the other shapes, so the camera's flight does not move
    // this background.
    d.rectangle({-1, -1, 0}, {1, 1, 0}, {1, 1, 1, 0}, coordinate_system_t::viewport, -1);
    for (const float s : {-1.0f, 1.0f}) {
        d.line({{34.25f * s, 0}, {22.25f * s, 0}}, true, 0.125f, black, 0, glm::vec2(0.0125f, 0.0125f));
        for (const float r : radii)
            d.line({{r * s, 0}, {r * s, -100}}, true, 0.125f, black, 0, glm::vec2(0, 0.0125f));
    }
}

} // namespace

void birdview_controller_t::field_drawing_t::set_alpha(float alpha) {
    for (auto& it : sketches)
        it->value([alpha](shapes::sketch_data_t& s) { s.color.a = alpha; });
    for (auto& it : circles)
        it->value([alpha](shapes::CircleData& c) { c.color.a = alpha; });
    for (auto& it : rectangles)
        it->value([alpha](shapes::RectangleData& r) {
            // A rectangle's colour is reached through accessors, so it is copied, changed and
            // written back to keep red, green and blue.
            glm::vec4 color = r.color();
            color.a = alpha;
            r.set_color(color);
        });
}

void birdview_controller_t::field_drawing_t::clear(shapes_wrapper_t& shapes) {
    // The three kinds are gathered as generic iterators so that the store gets them in one erase
    // call.
    std::vector<shapes_wrapper_t::generic_iterator> its;
    its.reserve(sketches.size() + circles.size() + rectangles.size());
    its.insert(its.end(), sketches.begin(), sketches.end());
    its.insert(its.end(), circles.begin(), circles.end());
    its.insert(its.end(), rectangles.begin(), rectangles.end());
    shapes.erase(std::move(its));
    // The iterators are spent once erased; emptying the lists keeps a later set_alpha or clear
    // from using them again.
    sketches.clear();
    circles.clear();
    rectangles.clear();
}

// The two poses get placeholder values because their type has no default constructor; the real
// ones need the locked transform.
birdview_controller_t::birdview_controller_t(view_interface_t& view, field_type_t field_type)
    : _shapes(&view.shapes()), _from(animatable_perspective_t::perspective_t{}),
      _to(animatable_perspective_t::perspective_t{}) {
    do_combined(
        [&](transform_t& transform, view_drawing_options_t& options) {
            const float zoom = view.calibrated_view.overview_ptz(transform.view_state().display_mode).z;
            const glm::vec2 offset =
                field_type == field_type_t::speed_skating_lanes ? glm::vec2(0, 0.1f) : glm::vec2(0, 0);
            const Coordinates::birdview_perspective_t bird =
                transform.calc_birdview_perspective(zoom, offset);
            options.birdview_up = {bird.up.x, bird.up.y, bird.up.z};
            // Pushed before the poses are read, and kept in a member because set_phase writes the
            // animated camera into this state.
            _view_state_guard = transform.push_view_state();
            _from = animatable_perspective_t({glm::vec3(transform.get_camera_position()),
                                              glm::vec3(transform.camera_center()), transform.camera_up(),
                                              transform.surface_scale()});
            _to = pose_of(transform.calc_birdview_perspective(zoom, offset));
            _field_size = glm::vec2(transform.field_size());
        },
        view.calibrated_view.transform(), view.drawing_options);
    // Must follow the block above, which sets the _field_size that draw_field halves.
    _drawing = draw_field(field_type);
}

// The view's shape store must still exist here. The view state guard is destroyed after this body,
// with the other members.
birdview_controller_t::~birdview_controller_t() {
    _drawing->clear(*_shapes);
    _drawing.reset();
}

void birdview_controller_t::advance_time(float dt, transform_t& transform, view_drawing_options_t& options) {
    if (!_animating)
        return;
    // The phase changes by 4 per unit of dt, so a full opening takes 0.5. From 0.9 a dt of 0.05
    // leads to 1.1, out of the fade and into the flight.
    const float phase = std::clamp(_phase + (_closing ? -4.0f : 4.0f) * dt, 0.0f, 2.0f);
    // At either end the clamp holds the phase still, and set_phase with its lock per shape is
    // skipped. The step that reaches 0 still counts as a change, so closing ends with the scene at
    // full alpha.
    const bool changed = phase != _phase;
    _phase = phase;
    if (changed)
        set_phase(phase, transform, options);
}

// Splits the phase into two eased halves. Phase 0.25 gives alpha 0.0625, scene alpha 0.9375 and c
// = 0; phase 1.5 gives alpha 1 and c = 0.5. It does not store the phase, so phase() and closed()
// still go by advance_time.
void birdview_controller_t::set_phase(float phase, transform_t&, view_drawing_options_t& options) {
    const float alpha = ease(std::clamp(phase, 0.0f, 1.0f));
    const float c = ease(std::clamp(phase - 1.0f, 0.0f, 1.0f));
    _drawing->set_alpha(alpha);
    options.scene_alpha = 1 - alpha;
    options.birdview_phase = c;
    const animatable_perspective_t pose = interpolate_perspective(c);
    transform_t::view_state_t& state = _view_state_guard.state();
    // During the fade c is 0 and no fixed transform is set; the override exists only in flight and
    // is removed again on the way back.
    if (c > 0)
        state.fixed_model_transform = pose.model_to_camera_transform();
    else
        state.fixed_model_transform.reset();
    state.scale = pose.scale;
}

// x must lie in 0 to 1, which the callers ensure by clamping. For x = 0.75, t is 0.5 and the
// result 1 - 0.125 / 2 = 0.9375, the mirror of ease(0.25) = 0.0625.
float birdview_controller_t::ease(float x) {
    if (x < 0.5f)
        return 4 * x * x * x;
    const double t = 2.0 - 2.0 * x;
    return static_cast<float>(1.0 - t * t * t / 2.0);
}

animatable_perspective_t birdview_controller_t::interpolate_perspective(float c) const {
    return animatable_perspective_t::interpolate(_from, _to, c);
}

// The result holds only iterators; the shapes belong to the view's store until clear is called
// with that store.
std::unique_ptr<birdview_controller_t::field_drawing_t>
birdview_controller_t::draw_field(field_type_t field_type) {
    auto drawing = std::make_unique<field_drawing_t>();
    drawing_builder_t builder(*drawing);
    const glm::vec2 h = _field_size / 2.0f;
    switch (field_type) {
    case field_type_t::soccer:
        draw_soccer(builder, h);
        break;
    case field_type_t::rugby:
        draw_rugby(builder, h);
        break;
    case field_type_t::speed_skating_lanes:
        draw_speed_skating(builder);
        break;
    default:
        fail_hard("invalid field type enum");
    }
    // The whole drawing enters the store in one push, after its last shape is built.
    _shapes->push(builder.take());
    return drawing;
}

} // namespace korvane
