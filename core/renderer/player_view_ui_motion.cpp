// The motion side of the player view controller: pan with flick, zoom with soft limits, pinch,
// following and the bird view, integrated by advance_animation in fixed steps.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <boost/format.hpp>
#include <glm/geometric.hpp>

#include "renderer/player_view_ui.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using coordinates::Field;
using coordinates::PanTilt;
using coordinates::Viewport;

// In seconds. A long frame is cut into several steps of this size, so the spring, zoom and flick
// do not take one coarse step.
constexpr float animation_step = 0.003f;
constexpr float upper_zoom = 10.0f;

// The zoom code takes logarithms of these values and divides by them, so zero, negative, infinite
// and NaN input must be turned away first.
bool usable_factor(float f) {
    return std::isfinite(f) && f > 0;
}

} // namespace

float player_view_ui_t::overview_zoom(const transform_t& t) const {
    return _view->calibrated_view.overview_ptz(t.display_mode()).z;
}

player_view_ui_t::user_interface player_view_ui_t::viewport_centre(const transform_t& t) const {
    return t.to<user_interface>(Viewport(0.0f, 0.0f, transform_t::ray_depth));
}

// Zoom.

void player_view_ui_t::unsafe_zoom_to(float zoom, user_interface p, bool animate, transform_t& t) {
    // This only sets the anchor, target and speed; the surface itself moves later, in
    // animate_zoom. A rejected zoom leaves any running zoom as it was.
    if (!usable_factor(zoom))
        return;
    _zoom_anchor = p;
    const float ov = overview_zoom(t);
    const float ln2 = std::numbers::ln2_v<float>;
    float target = zoom;
    if (zoom < ov) {
        // A soft floor that approaches half the overview zoom.
        const float d = std::log(zoom) - std::log(ov);
        // With an overview zoom of 1 and a request of 0.5, the distance is ln 2, so the target is
        // 2^-0.632, about 0.65. A request exactly at the limit skips both branches and is reached
        // exactly, which constrain_zoom relies on.
        target = std::exp(std::log(ov) - ln2 * (1 - std::exp(-std::abs(d) / ln2)));
    } else if (zoom > upper_zoom) {
        // A soft ceiling that approaches twice the upper limit.
        const float d = std::log(zoom) - std::log(upper_zoom);
        // A request of 20 has the distance ln 2 above 10 and ends at about 15.5.
        target = std::exp(std::log(upper_zoom) + ln2 * (1 - std::exp(-d / ln2)));
    }
    _zoom_target = target;
    const float s = t.surface_scale();
    // The speed is in scale units per second and constant, so an animated zoom from 2 to 4 runs at
    // 10 per second and takes 0.2 s. The minimum distance of 0.1 keeps short zooms from crawling:
    // 0.05 is covered in 0.1 s. Without animation the same distance takes 0.01 s, a few steps.
    _zoom_speed = s == target ? 0.0f : std::max(std::abs(target - s), 0.1f) / (animate ? 0.2f : 0.01f);
}

void player_view_ui_t::unsafe_zoom_to(float zoom, user_interface p, bool animate) {
    _view->calibrated_view.transform()([&](transform_t& t) { unsafe_zoom_to(zoom, p, animate, t); });
}

// Replaces the zoom target with the nearer hard limit when the present scale lies outside the
// range. It looks at the scale, not at the target, so a target in the soft zone survives until the
// surface has crossed the limit.
void player_view_ui_t::constrain_zoom(transform_t& t, bool animate) {
    // While following, the zoom must stay centred, or it would shift the picture away from what is
    // being followed.
    const user_interface anchor =
        animate && _follow.index() == follow_none_mode ? _zoom_anchor : viewport_centre(t);
    const float ov = overview_zoom(t);
    const float s = t.surface_scale();
    if (ov > s)
        unsafe_zoom_to(ov, anchor, animate, t);
    else if (s > upper_zoom)
        unsafe_zoom_to(upper_zoom, anchor, animate, t);
}

void player_view_ui_t::animate_zoom(float step, transform_t& t) {
    if (!(_zoom_speed > 0))
        return;
    // The min and max below stop the step exactly on the target, so the zoom cannot overshoot and
    // swing back.
    const float s = t.surface_scale();
    float next = s;
    if (_zoom_target > s)
        next = std::min(s + step * _zoom_speed, _zoom_target);
    else if (_zoom_target < s)
        next = std::max(s - step * _zoom_speed, _zoom_target);
    else
        return;
    // The anchor is kept in user interface coordinates and converted at each step with the
    // transform as it is then.
    const user_interface anchor = _follow.index() == follow_none_mode ? _zoom_anchor : viewport_centre(t);
    // The transform takes a ratio, not a scale: a step from 2 to 2.03 passes 1.015.
    t.scale_surface(next / s, t.to<Viewport>(anchor));
}

void player_view_ui_t::double_tap(user_interface p) {
    std::lock_guard lock(_mutex);
    if (_birdview)
        return;
    _view->calibrated_view.transform()([&](transform_t& t) {
        const float dz = _view->calibrated_view.default_ptz(t.display_mode()).z;
        // Toggles between the default zoom and twice that, switching at one and a half times. With
        // a default of 2, a view at 2.5 goes to 4 and a view at 3 or more goes back to 2.
        const float zoom = 1.5 * double(dz) > double(t.surface_scale()) ? 2 * dz : dz;
        unsafe_zoom_to(zoom, p, true, t);
    });
}

void player_view_ui_t::zoom_by(float factor, user_interface p, bool animate) {
    std::lock_guard lock(_mutex);
    if (!usable_factor(factor))
        return;
    // The factor applies to the scale shown now, not to a target still being approached, so quick
    // repeated calls during an animation do not multiply up fully.
    _view->calibrated_view.transform()(
        [&](transform_t& t) { unsafe_zoom_to(factor * t.surface_scale(), p, animate, t); });
}

void player_view_ui_t::zoom_center_by(float factor, bool animate) {
    std::lock_guard lock(_mutex);
    if (!usable_factor(factor))
        return;
    _view->calibrated_view.transform()(
        [&](transform_t& t) { unsafe_zoom_to(factor * t.surface_scale(), viewport_centre(t), animate, t); });
}

void player_view_ui_t::zoom_momentum(float scale, user_interface) {
    std::lock_guard lock(_mutex);
    if (!usable_factor(scale))
        return;
    // The zoom runs at this constant speed until it reaches a limit or another call changes it: a
    // scale of 1.5 gives about 0.41 scale units per second towards the upper limit. The point
    // passed in is not used, so the earlier anchor stays in force.
    _zoom_speed = std::abs(std::log(scale));
    const float ov =
        _view->calibrated_view.transform().read([&](const transform_t& t) { return overview_zoom(t); });
    if (scale < 1)
        _zoom_target = ov;
    else if (scale > 1)
        _zoom_target = upper_zoom;
    else
        _zoom_speed = 0;
}

void player_view_ui_t::start_pinch() {
    std::lock_guard lock(_mutex);
    TRACE2("start pinch");
    const float s =
        _view->calibrated_view.transform().read([](const transform_t& t) { return t.surface_scale(); });
    _pinch_start_scale = _pinch_base_scale = s;
    _pinching = true;
}

// The scale counts from the start of the pinch, not from the previous event, so it is multiplied
// with a base scale and not with the current one.
void player_view_ui_t::continue_pinch(user_interface p, float scale) {
    std::lock_guard lock(_mutex);
    TRACE2(boost::format("continue pinch %s scale %s") % p % scale);
    if (!usable_factor(scale))
        return;
    const bool overruled =
        _view->drawing_options.read([](const view_drawing_options_t& o) { return o.auto_follow_overruled; });
    const std::size_t mode = _follow.index();
    const auto* ptz = std::get_if<ptz_follow_t>(&_follow);
    // The pinch may zoom unless something else owns the zoom, which is a PTZ follower with
    // follow_zoom or an open bird view, and an overruled follow gives it back to the user.
    const bool zooms = overruled || mode == follow_item_mode || (ptz && !ptz->follow_zoom) ||
                       ((mode == follow_gyro_mode || mode == follow_none_mode) && !_birdview);
    if (zooms)
        unsafe_zoom_to(scale * _pinch_base_scale, p, false);
    else
        _pinch_base_scale = _pinch_start_scale / scale;
}

void player_view_ui_t::end_pinch() {
    std::lock_guard lock(_mutex);
    TRACE2("end pinch");
    // A pinch may have stretched the view past a limit, so the zoom is sent back to it here.
    _view->calibrated_view.transform()([&](transform_t& t) { constrain_zoom(t, true); });
    _pinching = false;
}

// Pan and flick.

void player_view_ui_t::pan_start() {
    // Empties the average without touching its other settings. Samples of an earlier drag would
    // otherwise leak into the next flick.
    _velocity_average._N = glm::vec2(0.0f);
    _velocity_average._Z = 0;
    _velocity_average._counter = 0;
    // Touching the view stops a flick that is still running, since animate_flick needs a positive
    // strength.
    _flick_strength = 0;
    _panning = true;
}

void player_view_ui_t::pan_step(transform_t& t, const view_drawing_options_t& options, user_interface p,
                                float dt) {
    // The caller must have set the last drag point. Both points go through the same transform
    // before it moves, so their difference is the finger's path in the viewport.
    const Viewport from = t.to<Viewport>(*_last_drag_point);
    const Viewport to = t.to<Viewport>(p);
    glm::vec2 delta(to.x - from.x, to.y - from.y);
    if (options.constrain_view) {
        // The further the view already lies outside its limits, the less it follows the finger.
        const glm::vec2 c = t.calc_correction().translation.delta;
        // A correction of length 0.25 lets the view follow at 75 percent; from length 1 on it no
        // longer moves.
        delta *= std::max(0.0f, 1 - glm::length(c));
    }
    t.translate_surface({glm::vec2(from.x, from.y), delta, Coordinates::translation_t::kind_t::drag});
    // A very short interval would turn a small movement into a huge velocity. Movement during a
    // pinch is not counted as a swipe.
    if (!_pinching && dt > 0.001f)
        _velocity_average.consume(delta / dt, 1, dt);
    // The spring takes over from where the user left the view.
    if (auto* ptz = std::get_if<ptz_follow_t>(&_follow)) {
        // The follower does not run while the user pans, so without this it would snap the view
        // back to its own old position afterwards.
        ptz->follower.position = _view->calibrated_view.ptz(t);
        ptz->follower.velocity = glm::vec3(0.0f);
    } else if (auto* item = std::get_if<item_follow_t>(&_follow)) {
        item->follower.position = t.view_state().pan_tilt;
        item->follower.velocity = glm::vec2(0.0f);
    }
}

void player_view_ui_t::flick_start(float dt) {
    _panning = false;
    _flick_strength = 1;
    // The zero sample also decays the average by the time since the last move.
    _velocity_average.consume(glm::vec2(0.0f), 1, dt);
    // With no weight in the average there is no velocity, and the division would not be finite.
    _flick_velocity =
        _velocity_average._Z > 0 ? _velocity_average._N / _velocity_average._Z : glm::vec2(0.0f);
}

void player_view_ui_t::animate_flick(float step, transform_t& t, const view_drawing_options_t& options) {
    if (options.constrain_view) {
        const Coordinates::translation_t c = t.calc_correction().translation;
        if (glm::length(c.delta) > 0.001f) {
            // Back inside the limits with a time constant of about 0.1 s.
            t.translate_surface({c.from, std::min(1.0f, step / 0.1f) * c.delta, c.kind});
            // A flick that kept running would push against the correction.
            _flick_velocity = glm::vec2(0.0f);
        }
    }
    if (overview_zoom(t) > t.surface_scale())
        _flick_velocity = glm::vec2(0.0f);
    const float speed = glm::length(_flick_velocity);
    if (_flick_strength > 0 && speed > 1e-6f) {
        t.translate_surface({glm::vec2(0.0f), step * _flick_strength * _flick_velocity,
                             Coordinates::translation_t::kind_t::drag});
        // Only the strength decays, faster for slow flicks.
        _flick_strength =
            std::max(0.0f, _flick_strength - step * 3 / speed * (std::sqrt(_flick_strength) + 1));
    }
}

// Following.

void player_view_ui_t::follow_ptz(std::optional<glm::vec3> target, bool follow_zoom, float period) {
    std::lock_guard lock(_mutex);
    if (auto* ptz = std::get_if<ptz_follow_t>(&_follow)) {
        // A period that is zero, negative or NaN makes the follower jump; its previous frequency
        // is then left alone.
        ptz->follower.jump = !(period > 0);
        if (period > 0) {
            ptz->follower.omega = static_cast<float>(2 * std::numbers::pi / double(period));
            // The square is stored separately and must change together with omega.
            ptz->follower.omega2 = ptz->follower.omega * ptz->follower.omega;
        }
        // Once following, an empty target does not end it: animate_follower then heads for the
        // default view. The follower's position and velocity are kept, so a new target does not
        // cause a jolt.
        ptz->target = target;
        ptz->follow_zoom = follow_zoom;
        return;
    }
    // Following cannot begin without a target, because the follower's first position comes from
    // it.
    if (!target)
        return;
    ptz_follow_t ptz;
    ptz.target = target;
    ptz.follower.position = *target;
    ptz.follow_zoom = follow_zoom;
    _follow = std::move(ptz);
}

void player_view_ui_t::follow_item(coordinates::Field position) {
    std::lock_guard lock(_mutex);
    const PanTilt pt =
        _view->calibrated_view.transform()([&](transform_t& t) { return t.to<PanTilt>(position); });
    if (_follow.index() != follow_item_mode) {
        item_follow_t item;
        // Starting on the item puts the view there at once; later positions only move the target
        // and the spring catches up.
        item.follower.position = pt;
        _follow = std::move(item);
    }
    std::get<item_follow_t>(_follow).target = pt;
}

void player_view_ui_t::follow_gyro(coordinates::PanTilt value) {
    std::lock_guard lock(_mutex);
    if (auto* gyro = std::get_if<gyro_follow_t>(&_follow)) {
        gyro->gyro = value;
        return;
    }
    gyro_follow_t gyro;
    // Taken once, when following begins. With a reference pan of 0.2 and a gyro pan of 0.05 the
    // view is steered to 0.25, before constraining.
    gyro.reference =
        _view->calibrated_view.transform()([](transform_t& t) { return t.view_state().pan_tilt; });
    gyro.gyro = value;
    _follow = gyro;
}

void player_view_ui_t::stop_following() {
    std::lock_guard lock(_mutex);
    if (_follow.index() == follow_none_mode)
        return;
    _follow = std::monostate{};
    // A PTZ follow that owns the zoom leaves an older zoom target waiting, which would start to
    // run as soon as following ends. The early return above keeps a normal zoom alive when nothing
    // was followed.
    _zoom_speed = 0;
}

bool player_view_ui_t::is_following_gyro() const {
    std::lock_guard lock(_mutex);
    return _follow.index() == follow_gyro_mode;
}

void player_view_ui_t::animate_follower(float step, transform_t& t) {
    if (auto* gyro = std::get_if<gyro_follow_t>(&_follow)) {
        // The gyro drives the view directly, without a spring.
        t.view_state().pan_tilt = t.constrain(PanTilt(gyro->reference + gyro->gyro));
    } else if (auto* item = std::get_if<item_follow_t>(&_follow)) {
        t.view_state().pan_tilt = t.constrain(PanTilt(item->follower.follow(item->target, step, 0)));
    } else if (auto* ptz = std::get_if<ptz_follow_t>(&_follow)) {
        const glm::vec3 target =
            ptz->target ? *ptz->target : _view->calibrated_view.default_ptz(t.display_mode());
        glm::vec3 x = ptz->follower.follow(target, step, 0);
        if (!ptz->follow_zoom) {
            // The zoom stays the user's.
            x.z = _view->calibrated_view.scale(t);
            // Keeping the follower on the user's zoom and at rest means no pull builds up that
            // would show if follow_zoom were switched on later.
            ptz->follower.position.z = x.z;
            ptz->follower.velocity.z = 0;
        }
        _view->calibrated_view.set_ptz(t, x, true);
    }
}

// The frame step.

void player_view_ui_t::advance_animation(float dt) {
    // Written this way so that NaN is refused too.
    if (!(dt > 0))
        return;
    std::lock_guard lock(_mutex);
    do_combined(
        [&](view_drawing_options_t& options, transform_t& t) {
            if (_birdview) {
                _birdview->advance_time(dt, t, options);
                if (_birdview->closed()) {
                    TRACE2("deleting birdview controller");
                    _birdview.reset();
                    options.scene_alpha = 1;
                }
                // Leaves only the lambda: while the bird view exists it replaces following, zoom
                // and flick, but the phase below still advances.
                return;
            }
            // The last step takes the remainder: a frame of 16.7 ms gives five steps of 3 ms and
            // one of 1.7 ms.
            for (double time = 0; time < double(dt); time += double(animation_step)) {
                const float step = std::min(animation_step, static_cast<float>(double(dt) - time));
                const std::size_t mode = _follow.index();
                const bool overruled = options.auto_follow_overruled;
                if (mode != follow_none_mode && !_panning && !overruled)
                    animate_follower(step, t);
                const auto* ptz = std::get_if<ptz_follow_t>(&_follow);
                // A PTZ follower that owns the zoom has already set it in this step, and the
                // user's zoom would fight it.
                if (!(ptz && ptz->follow_zoom && !overruled)) {
                    if (!_pinching && !_panning)
                        constrain_zoom(t, false);
                    animate_zoom(step, t);
                }
                if ((mode == follow_none_mode || overruled) && !_panning)
                    animate_flick(step, t, options);
            }
        },
        _view->drawing_options, _view->calibrated_view.transform());
    _view->advance_phase(dt);
}

// Bird view.

bool player_view_ui_t::toggle_birdview() {
    std::lock_guard lock(_mutex);
    if (_birdview) {
        TRACE2("closing birdview controller");
        // The controller is kept after this, so that its closing can be animated;
        // advance_animation deletes it once it reports closed.
        _birdview->close();
        return false;
    }
    if (!_view->calibrated_view.transform().read([](const transform_t& t) { return t.simulates_ptz(); }))
        return false;
    TRACE2("spawning birdview controller");
    _birdview = std::make_unique<birdview_controller_t>(*_view, _field_type);
    return true;
}

bool player_view_ui_t::is_birdview_visible() {
    std::lock_guard lock(_mutex);
    return _birdview && !_birdview->closed();
}

void player_view_ui_t::notify_draw() {
    std::lock_guard lock(_mutex);
    // This repeats for each frame drawn while the bird view exists, not just the first.
    if (_birdview)
        _birdview->begin_animation();
}

player_view_ui_t::motion_t player_view_ui_t::motion() const {
    std::lock_guard lock(_mutex);
    // The order must match the fields of motion_t: swapping two neighbouring floats or flags would
    // still compile. The last flag stays true while the bird view is closing.
    return {_zoom_anchor,    _zoom_speed,        _zoom_target,      _follow,
            _flick_strength, _flick_velocity,    _velocity_average, _panning,
            _pinching,       _pinch_start_scale, _pinch_base_scale, _birdview != nullptr};
}

} // namespace korvane
