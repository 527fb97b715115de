/*
 * Turns taps and drags in user interface coordinates into annotations in the view's shape store,
 * and drives panning when a drag is not drawing. A point goes through the view's transform,
 * becomes or changes a shape, and the shape's iterator is kept in _annotations, from which undo
 * and clear work. A drag runs from begin_drag through continue_drag to end_drag, which share the
 * last point, the forced-pan flag and the shape being drawn. Blobs come later, through a reply
 * from the blob processor. The UI mutex guards this state; the unsafe_ methods and the private tap
 * helpers expect it to be held already.
 */
#include "renderer/player_view_ui.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/format.hpp>

#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using coordinates::Camera;
using coordinates::coordinate_system_t;
using coordinates::Field;
using coordinates::Viewport;
using shapes::fill_style_t;

// Curves take this fixed colour instead of asking the colour provider.
constexpr glm::vec4 curve_blue{0.0f, 0.0f, 1.0f, 1.0f};

// Beyond the drawn field by 10 m on the full size, not on the half.
bool inside_field_bounds(const Field& f, const Field& size) {
    // The test is strict and symmetric about zero: a size.x of 105 accepts x from just above -115
    // to just below 115. A NaN coordinate fails it and counts as outside.
    return std::abs(f.x) < size.x + 10 && std::abs(f.y) < size.y + 10;
}

// Divides by depth to get the point on the plane z = 1: a camera point (2, 1, 4) gives (0.5,
// 0.25).
glm::vec2 camera_plane_point(const Coordinates::PlayerViewTransform& t, coordinates::user_interface p) {
    const Camera c = t.to<Camera>(p);
    return {c.x / c.z, c.y / c.z};
}

// A pending shape wins over a drawn one, so a shape added since the last merge is found at once by
// the next tap.
template <class V> locked_object_t<V>* newest(shapes_wrapper_t& store) {
    return store.last<locked_object_t<V>>();
}

} // namespace

player_view_ui_t::player_view_ui_t(std::shared_ptr<view_interface_t> view, color_provider_t color_provider,
                                   field_type_t field_type)
    : _view(std::move(view)), _color_provider(std::move(color_provider)), _field_type(field_type) {
    // The methods dereference _view without a check, so a null one is refused here. The test reads
    // the member because the parameter has been moved from.
    if (!_view)
        throw std::invalid_argument("player view controller without a view");
    // Starts at the scale the surface already has, so target and current scale agree at first.
    _zoom_target =
        _view->calibrated_view.transform().read([](const transform_t& t) { return t.surface_scale(); });
}

player_view_ui_t::~player_view_ui_t() {
    std::shared_ptr<blob_processor_t> processor;
    {
        std::lock_guard lock(_mutex);
        processor = std::move(_blob_processor);
    }
    // Outside the UI mutex: a reply being delivered takes it, and the release waits for that reply.
    processor.reset();
    std::lock_guard lock(_mutex);
    // The view is shared and may outlive this controller, so a bird view that is still open is
    // closed and the scene alpha put back to 1.
    if (_birdview)
        do_combined(
            [&](view_drawing_options_t& options, transform_t&) {
                _birdview.reset();
                options.scene_alpha = 1;
            },
            _view->drawing_options, _view->calibrated_view.transform());
}

// Throws std::logic_error without a provider. The callers ask for the colour before they add their
// shape, so the throw leaves no half-made annotation behind.
player_view_ui_t::color_pair_t player_view_ui_t::colors(Shape shape) const {
    if (!_color_provider)
        throw std::logic_error("no colour provider for " + std::string(shape_name(shape)));
    return _color_provider(shape);
}

// Queues the shape on drawing order 0 and puts its iterator at the back of _annotations, where
// begin_drag picks it up again. The returned reference points into the list node, which the merge
// into the drawn store only relinks, so it stays good until the shape is erased.
template <class V> locked_object_t<V>& player_view_ui_t::add_annotation(V shape) {
    auto it = _view->shapes().push_one(locked_object_t<V>(std::move(shape)), 0);
    _annotations.emplace_back(it);
    return it->value;
}

// Tools.

void player_view_ui_t::set_tap_mode(tap_mode_t mode) {
    std::lock_guard lock(_mutex);
    // Closes the open polygon, lines or curve even if the mode stays the same, so the next tap of
    // that tool starts a new shape.
    unsafe_finish_last_shape();
    _tap_mode = mode;
}

void player_view_ui_t::set_drag_mode(drag_mode_t mode) {
    std::lock_guard lock(_mutex);
    // The drag has to end before the mode changes, because unsafe_end_drag reads _drag_mode to
    // decide how to finish it.
    if (_last_drag_point)
        unsafe_end_drag(0);
    _drag_mode = mode;
}

tap_mode_t player_view_ui_t::tap_mode() const {
    std::lock_guard lock(_mutex);
    return _tap_mode;
}

drag_mode_t player_view_ui_t::drag_mode() const {
    std::lock_guard lock(_mutex);
    return _drag_mode;
}

void player_view_ui_t::tap(user_interface p) {
    std::lock_guard lock(_mutex);
    switch (_tap_mode) {
    case tap_mode_t::player_marker:
        return add_player_marker(p);
    case tap_mode_t::connected_lines:
        return add_connected_line_corner(p);
    case tap_mode_t::polygon:
        return add_polygon_corner(p);
    case tap_mode_t::curve:
        return add_curve_point(p);
    default:
        return;
    }
}

// If the view names a closest item, the marker takes that item's position and key; otherwise it
// stands at the tapped field point.
void player_view_ui_t::add_player_marker(user_interface p) {
    const Field f = _view->calibrated_view.transform()([&](transform_t& t) { return t.to<Field>(p); });
    const auto item = _view->closest_item_to(p);
    const color_pair_t pair = colors(Shape::player_marker);
    if (item)
        add_annotation(shapes::PlayerMarkerData(item->second.position, pair, item->first));
    else
        add_annotation(shapes::PlayerMarkerData(f, pair));
}

// Each tap toggles a player in the open shape: taps on players 7, 9 and 7 leave only 9. A tap
// without a closest item is dropped before a shape is opened.
void player_view_ui_t::add_connected_line_corner(user_interface p) {
    const auto item = _view->closest_item_to(p);
    if (!item)
        return;
    const glm::vec4 color = colors(Shape::connected_lines).first;
    auto* lines = newest<shapes::ConnectedLinesData>(_view->shapes());
    // A finished shape takes no more players; the tap opens a new one instead.
    if (!lines || lines->read([](const shapes::ConnectedLinesData& l) { return l.finished; }))
        lines = &add_annotation(shapes::ConnectedLinesData(color));
    (*lines)([&](shapes::ConnectedLinesData& l) {
        if (std::find(l.players.begin(), l.players.end(), item->first) == l.players.end()) {
            // The current colour applies to the whole shape, so adding a player also recolours the
            // earlier ones if the provider's answer has changed.
            l.color = color;
            l.players.push_back(item->first);
        } else {
            std::erase(l.players, item->first);
        }
    });
}

// Follows the same path as connected lines, but PolygonData does the toggling itself; the colour
// is renewed only when toggle_player returns true.
void player_view_ui_t::add_polygon_corner(user_interface p) {
    const auto item = _view->closest_item_to(p);
    if (!item)
        return;
    const glm::vec4 color = colors(Shape::polygon).first;
    auto* polygon = newest<shapes::PolygonData>(_view->shapes());
    if (!polygon || polygon->read([](const shapes::PolygonData& g) { return g.finished; }))
        polygon = &add_annotation(shapes::PolygonData(color));
    (*polygon)([&](shapes::PolygonData& g) {
        if (g.toggle_player(item->first))
            g.color = color;
    });
}

void player_view_ui_t::add_curve_point(user_interface p) {
    auto& transform = _view->calibrated_view.transform();
    // Decides the coordinates of the curve: field points when the transform simulates PTZ, camera
    // plane points otherwise. A new curve is marked with the matching system, and the point is
    // stamped with the current _playhead.
    const bool ptz = transform.read([](const transform_t& t) { return t.simulates_ptz(); });
    auto* curve = newest<shapes::CurveData>(_view->shapes());
    if (!curve || curve->read([](const shapes::CurveData& c) { return c.is_done(); }))
        curve = &add_annotation(
            shapes::CurveData(curve_blue, ptz ? coordinate_system_t::field : coordinate_system_t::camera));
    const glm::vec2 point = transform.read(
        [&](const transform_t& t) { return ptz ? glm::vec2(t.to<Field>(p)) : camera_plane_point(t, p); });
    (*curve)([&](shapes::CurveData& c) { c.add_point(point, _playhead); });
}

// The caller supplies the field point and its time, so neither the transform nor _playhead is
// consulted.
void player_view_ui_t::add_curve_point_with_playhead(coordinates::Field p, time_point_t t) {
    std::lock_guard lock(_mutex);
    auto* curve = newest<shapes::CurveData>(_view->shapes());
    if (!curve || curve->read([](const shapes::CurveData& c) { return c.is_done(); }))
        curve = &add_annotation(shapes::CurveData(curve_blue, coordinate_system_t::field));
    (*curve)([&](shapes::CurveData& c) { c.add_point(p, t); });
}

// Null without a curve. The pointer leaves the UI mutex behind, so it is good only until an update
// carries out an erasure of that curve.
locked_object_t<shapes::CurveData>* player_view_ui_t::get_last_curve() {
    std::lock_guard lock(_mutex);
    return newest<shapes::CurveData>(_view->shapes());
}

void player_view_ui_t::finish_last_shape() {
    std::lock_guard lock(_mutex);
    unsafe_finish_last_shape();
}

// Expects the UI mutex to be held. The newest shape of each of the three kinds is closed however
// few points it has; last_shape_finishable is where minimum sizes are checked.
void player_view_ui_t::unsafe_finish_last_shape() {
    auto& store = _view->shapes();
    if (auto* polygon = newest<shapes::PolygonData>(store))
        (*polygon)([](shapes::PolygonData& g) { g.finished = true; });
    if (auto* lines = newest<shapes::ConnectedLinesData>(store))
        (*lines)([](shapes::ConnectedLinesData& l) { l.finished = true; });
    if (auto* curve = newest<shapes::CurveData>(store))
        (*curve)([](shapes::CurveData& c) { c.set_done(); });
}

bool player_view_ui_t::last_shape_finishable() {
    std::lock_guard lock(_mutex);
    auto& store = _view->shapes();
    // A polygon needs three corners, connected lines two players and a curve two points; a shape
    // that is already finished answers false.
    if (auto* polygon = newest<shapes::PolygonData>(store))
        return polygon->read(
            [](const shapes::PolygonData& g) { return !g.finished && g.corners().size() >= 3; });
    if (auto* lines = newest<shapes::ConnectedLinesData>(store))
        return lines->read(
            [](const shapes::ConnectedLinesData& l) { return !l.finished && l.players.size() >= 2; });
    if (auto* curve = newest<shapes::CurveData>(store))
        return curve->read(
            [](const shapes::CurveData& c) { return !c.is_done() && c.get_point_stats().size() >= 2; });
    return false;
}

void player_view_ui_t::undo_last_point_in_shape() {
    std::lock_guard lock(_mutex);
    if (auto* curve = newest<shapes::CurveData>(_view->shapes()))
        (*curve)([](shapes::CurveData& c) { c.undo_last_point(); });
}

// Drags.

void player_view_ui_t::begin_drag(user_interface p, bool force_pan) {
    // A unique_lock, because the blob branch has to release it before it calls the processor.
    std::unique_lock lock(_mutex);
    TRACE2(boost::format("begin drag %s force pan: %s") % p % force_pan);
    // Kept for the whole drag: continue_drag and end_drag read it too, so a forced pan stays a pan
    // whatever tool is selected.
    _force_pan = force_pan;
    const drag_mode_t mode = force_pan ? drag_mode_t::pan : _drag_mode;
    // A set point is what marks a drag as in progress; continue_drag and end_drag do nothing
    // without it.
    _last_drag_point = p;
    // Cleared first because this drag may create no shape, and its moves must not then change the
    // shape of the previous one.
    _drag_shape.reset();

    if (mode == drag_mode_t::blob) {
        if (!_blob_processor)
            return;
        std::shared_ptr<blob_processor_t> processor;
        try {
            const Viewport vp = _view->calibrated_view.transform().read(
                [&](const transform_t& t) { return t.to<Viewport>(p); });
            auto region = _view->get_search_region(vp);
            // The copy keeps the processor alive once the mutex is released, even if connect or
            // disconnect replaces it meanwhile.
            processor = _blob_processor;
            // The reply takes the UI mutex while the processor holds its own.
            lock.unlock();
            processor->process(std::move(region), [this](blob_processor_t::outcome_t outcome) {
                handle_blob(std::move(outcome));
            });
        } catch (const std::exception& e) {
            // A failure goes only to the log; the drag itself remains in progress until end_drag.
            log_message(boost::format("error extracting blob: %s") % e.what());
        }
        return;
    }

    // One read spans the whole switch, so the PTZ test, the start point and the field size come
    // from the same state of the transform.
    _view->calibrated_view.transform().read([&](const transform_t& t) {
        const bool ptz = t.simulates_ptz();
        switch (mode) {
        case drag_mode_t::pan:
            if (!_birdview)
                pan_start();
            return;
        case drag_mode_t::sketch: {
            const glm::vec4 color = colors(Shape::sketch).first;
            // Feather and width are in the sketch's own coordinate system, so the camera plane
            // needs much smaller numbers than the field.
            const float feather = ptz ? 0.1f : 0.01f;
            const float width = ptz ? 0.2f : 0.01f;
            auto& sketch = add_annotation(shapes::sketch_data_t(
                color, ptz ? coordinate_system_t::field : coordinate_system_t::camera, glm::vec2(feather)));
            _sketch = _annotations.back();
            const glm::vec2 start = ptz ? glm::vec2(t.to<Field>(p)) : camera_plane_point(t, p);
            _sketcher.reset();
            // The callback holds a reference to the sketch inside the store, so the sketcher must
            // go before that sketch is erased; forget sees to it.
            _sketcher.emplace(
                [&sketch, width](glm::vec2 q) {
                    sketch([&](shapes::sketch_data_t& s) { s.line.add_point(q, width); });
                },
                start, ptz ? 0.02f : 0.002f);
            return;
        }
        case drag_mode_t::arrow:
        case drag_mode_t::ballistic_arrow:
        case drag_mode_t::rectangle:
        case drag_mode_t::circle: {
            // These four kinds exist only in field coordinates. Without PTZ, or from a start
            // outside the bounds, no shape is made, _drag_shape stays empty and later moves change
            // nothing.
            if (!ptz)
                return;
            const Field f = t.to<Field>(p);
            if (!inside_field_bounds(f, t.field_size()))
                return;
            // Both ends start at the pressed point, on the ground at height 0, and continue_drag
            // then moves the second one. A press at (10, 5) gives an arrow from (10, 5) to (10,
            // 5).
            const glm::vec3 ground(f.x, f.y, 0.0f);
            if (mode == drag_mode_t::arrow)
                add_annotation(shapes::ArrowData(f, f, colors(Shape::arrow).first));
            else if (mode == drag_mode_t::ballistic_arrow)
                add_annotation(
                    shapes::BallisticArrowData(ground, ground, colors(Shape::ballistic_arrow).first));
            else if (mode == drag_mode_t::rectangle)
                add_annotation(shapes::RectangleData(ground, ground, colors(Shape::rectangle).first,
                                                     fill_style_t::pattern, coordinate_system_t::field));
            else
                add_annotation(shapes::CircleData(f, f, colors(Shape::circle).first, fill_style_t::pattern,
                                                  coordinate_system_t::field, 0.25f));
            _drag_shape = _annotations.back();
            return;
        }
        default:
            return;
        }
    });
}

void player_view_ui_t::continue_drag(user_interface p, user_interface v, float dt) {
    std::lock_guard lock(_mutex);
    if (!_last_drag_point)
        return;
    // The drawing options are passed as const and only read, while the transform is handed on to
    // pan_step as a mutable reference.
    do_combined(
        [&](const view_drawing_options_t& options, transform_t& t) {
            const drag_mode_t mode = _force_pan ? drag_mode_t::pan : _drag_mode;
            const Viewport vp = t.to<Viewport>(p);
            TRACE2(boost::format("continue drag %s vp %s v %s dt %s") % p % vp % v % dt);
            const bool ptz = t.simulates_ptz();
            switch (mode) {
            case drag_mode_t::pan:
                if (!_birdview)
                    pan_step(t, options, p, dt);
                return;
            case drag_mode_t::sketch:
                // Undoing or clearing the sketch during the drag takes the sketcher away, and the
                // remaining moves are then ignored.
                if (!_sketcher)
                    return;
                if (ptz) {
                    const Field f = t.to<Field>(p);
                    TRACE2(boost::format("drag field %s") % f);
                    // A point outside the bounds is skipped without ending the stroke, so drawing
                    // goes on when the pointer comes back.
                    if (inside_field_bounds(f, t.field_size()))
                        _sketcher->stroke_to(f);
                } else {
                    _sketcher->stroke_to(camera_plane_point(t, p));
                }
                return;
            case drag_mode_t::arrow:
            case drag_mode_t::ballistic_arrow:
            case drag_mode_t::rectangle:
            case drag_mode_t::circle: {
                if (!ptz || !_drag_shape)
                    return;
                const Field f = t.to<Field>(p);
                if (!inside_field_bounds(f, t.field_size()))
                    return;
                const glm::vec3 ground(f.x, f.y, 0.0f);
                // The visitor must compile for every kind in the variant, hence the compile-time
                // branches; a kind without a branch is left as it is.
                std::visit(
                    [&](auto& it) {
                        it->value([&](auto& shape) {
                            using shape_t = std::remove_cvref_t<decltype(shape)>;
                            if constexpr (std::is_same_v<shape_t, shapes::ArrowData>) {
                                shape.to = f;
                            } else if constexpr (std::is_same_v<shape_t, shapes::BallisticArrowData>) {
                                shape.set_end(ground);
                            } else if constexpr (std::is_same_v<shape_t, shapes::RectangleData>) {
                                // Rebuilt from its fixed first corner: begun at (0, 0) and dragged
                                // to (3, 2) and then (5, 4), it ends up spanning (0, 0) to (5, 4).
                                // Colour, fill and coordinate system carry over.
                                shape = shapes::RectangleData(shape.from(), ground, shape.color(),
                                                              shape.fill_style, shape.coordinate_system);
                            } else if constexpr (std::is_same_v<shape_t, shapes::CircleData>) {
                                shape.to = f;
                                shape.updated = true;
                            }
                        });
                    },
                    *_drag_shape);
                return;
            }
            case drag_mode_t::blob:
                // Index 2 is the place of BlobData in generic_iterator, which follows the store's
                // type list (arrow 0, ballistic arrow 1, blob 2) and not the Shape enum, where
                // blob is 6. Reordering that list means changing this test and the one in
                // unsafe_remove_blobs.
                if (!_blob_drag_active || _annotations.empty() || _annotations.back().index() != 2)
                    return;
                // modify merges the queue before it calls back, so a blob that was still pending
                // is already in the drawn list here.
                _view->shapes().modify([&](player_view_shapes_t& drawn) {
                    auto& blobs = drawn.list<locked_object_t<shapes::BlobData>>();
                    if (blobs.empty())
                        return;
                    blobs.back().value([&](shapes::BlobData& blob) {
                        // The offset is a viewport distance, so it is added before the conversion
                        // to the field: a pointer at (400, 300) with offset (10, -20) puts the
                        // blob at the field point under (410, 280).
                        blob.position =
                            t.to<Field>(Viewport(glm::vec3(vp) + glm::vec3(blob.viewport_offset)));
                    });
                });
                return;
            default:
                return;
            }
        },
        std::as_const(_view->drawing_options), _view->calibrated_view.transform());
    // Moved on only after the step, so during it the member still holds the previous point.
    _last_drag_point = p;
}

void player_view_ui_t::end_drag(float dt) {
    std::lock_guard lock(_mutex);
    unsafe_end_drag(dt);
}

// Expects the UI mutex to be held. A second call finds no drag point and returns, so ending twice
// does nothing more.
void player_view_ui_t::unsafe_end_drag(float dt) {
    TRACE2("end drag");
    if (!_last_drag_point)
        return;
    // A forced pan takes the other branch whatever tool is selected, and flicks unless a bird view
    // is open.
    if (!_force_pan && _drag_mode != drag_mode_t::pan) {
        if (_drag_mode == drag_mode_t::blob)
            _blob_drag_active = false;
    } else if (!_birdview) {
        flick_start(dt);
    }
    // A bird view opened during the pan must not leave it in progress for good.
    _panning = false;
    _last_drag_point.reset();
    _drag_shape.reset();
}

// Annotations.

std::vector<player_view_ui_t::generic_iterator> player_view_ui_t::annotations() const {
    std::lock_guard lock(_mutex);
    return _annotations;
}

void player_view_ui_t::set_annotations(std::vector<generic_iterator> annotations) {
    std::lock_guard lock(_mutex);
    // Replaces only the list that undo and clear work from; the shapes in the store stay. The
    // iterators must name live entries of this view's store.
    _annotations = std::move(annotations);
}

bool player_view_ui_t::has_annotations() const {
    std::lock_guard lock(_mutex);
    return !_annotations.empty();
}

// Has to run before the shape's erasure is queued: a drag still in progress would otherwise write
// through an iterator or reference to a destroyed entry.
void player_view_ui_t::forget(const generic_iterator& it) {
    if (_sketch && *_sketch == it) {
        _sketch.reset();
        _sketcher.reset();
    }
    if (_drag_shape && *_drag_shape == it)
        _drag_shape.reset();
}

void player_view_ui_t::undo_last_annotation() {
    std::lock_guard lock(_mutex);
    if (_annotations.empty())
        return;
    const generic_iterator last = _annotations.back();
    _annotations.pop_back();
    forget(last);
    // Only queued here; the entry itself is destroyed by the store's next update.
    _view->shapes().erase(last);
}

void player_view_ui_t::clear_annotations() {
    std::lock_guard lock(_mutex);
    if (_annotations.empty())
        return;
    for (const auto& it : _annotations)
        forget(it);
    _view->shapes().erase(std::move(_annotations));
    _annotations.clear();
}

void player_view_ui_t::unsafe_remove_blobs() {
    std::vector<generic_iterator> blobs;
    // The predicate also collects what it removes, so the blobs leave the list and reach the store
    // in one pass while the other annotations keep their order. forget is not needed, since
    // begin_drag never remembers a blob as its shape.
    std::erase_if(_annotations, [&](const generic_iterator& it) {
        if (it.index() != 2)
            return false;
        blobs.push_back(it);
        return true;
    });
    if (!blobs.empty())
        _view->shapes().erase(std::move(blobs));
}

void player_view_ui_t::notify_playhead(time_point_t t) {
    std::lock_guard lock(_mutex);
    // A repeated time must not remove the blobs; any other time, earlier or later, does.
    if (t == _playhead)
        return;
    _playhead = t;
    unsafe_remove_blobs();
}

void player_view_ui_t::clear_blobs() {
    std::lock_guard lock(_mutex);
    unsafe_remove_blobs();
    // The store merges the erasures above before it drops what is left.
    _view->clear_blobs();
}

void player_view_ui_t::set_blob_arrow_enabled(bool enabled) {
    std::lock_guard lock(_mutex);
    _blob_arrow_enabled = enabled;
}

void player_view_ui_t::connect(boost::asio::io_context& io_context, server_config_t server) {
    auto made = std::make_shared<blob_processor_t>(io_context, std::move(server));
    std::shared_ptr<blob_processor_t> old;
    {
        std::lock_guard lock(_mutex);
        // The old processor is released when the function returns, after the inner lock is gone,
        // because its release waits for a reply that may need the UI mutex.
        old = std::exchange(_blob_processor, std::move(made));
    }
}

// Releases the processor outside the lock, as connect does. Blob drags then find none and request
// nothing.
void player_view_ui_t::disconnect() {
    std::shared_ptr<blob_processor_t> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_blob_processor);
    }
}

// Runs as the processor's reply and takes the UI mutex itself, so it must not be called with that
// mutex held. An outcome without a value is dropped silently.
void player_view_ui_t::handle_blob(blob_processor_t::outcome_t outcome) {
    if (!outcome)
        return;
    try {
        std::unique_ptr<shapes::BlobData> blob = std::move(outcome).value();
        blob->arrow_color = colors(Shape::blob).first;
        log_message("got blob");
        std::lock_guard lock(_mutex);
        // The flag and the blob's place at the back of _annotations are the two things
        // continue_drag tests before it moves the blob, so both are set under one lock.
        _blob_drag_active = true;
        _annotations.emplace_back(_view->start_blob(std::move(*blob)));
    } catch (const std::exception& e) {
        // Errors such as a missing colour provider end here in the log and do not pass into the
        // processor that delivers the reply.
        log_message(boost::format("error adding blob: %s") % e.what());
    }
}

} // namespace korvane
