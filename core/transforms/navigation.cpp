// Pan, tilt and zoom of the virtual camera, and moving and scaling the flat layout.

#include "transforms/player_view_transform.hpp"
#include "transforms/view_math.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace Coordinates {

using namespace korvane::coordinates;

namespace {

// Computed in double and clamped because rounding can push the cosine of nearly parallel vectors
// just past 1, where acos returns NaN.
float angle_between(const glm::vec3& a, const glm::vec3& b) {
    const double c = glm::dot(glm::normalize(glm::dvec3(a)), glm::normalize(glm::dvec3(b)));
    return float(std::acos(std::clamp(c, -1.0, 1.0)));
}

} // namespace

// Pan and tilt are read back from the ray through the viewport's centre rather than from the
// state's pan_tilt, which the flat layout does not move by. The third component is the scale.
glm::vec3 PlayerViewTransform::ptz() const {
    const PanTilt centre = to<PanTilt>(Viewport(0.0f, 0.0f, ray_depth));
    return {centre.x, centre.y, view_state().scale};
}

// Subtracting the camera position turns the model point one unit above the camera into a
// direction.
glm::vec3 PlayerViewTransform::camera_up() const {
    return glm::normalize(glm::vec3(to<Model>(VirtualCamera(0.0f, 1.0f, 0.0f))) -
                          glm::vec3(get_camera_position()));
}

// The angles, in radians, between the rays through the middles of opposite borders: left to right
// in x, bottom to top in y.
glm::vec2 PlayerViewTransform::calc_fov() const {
    const glm::vec3 eye = get_camera_position();
    const auto ray = [&](float x, float y) { return glm::vec3(to<Model>(Viewport(x, y, ray_depth))) - eye; };
    return {angle_between(ray(-1, 0), ray(1, 0)), angle_between(ray(0, -1), ray(0, 1))};
}

// Measures at another scale by changing the state temporarily; the guard brings the old state back
// after the result has been computed.
glm::vec2 PlayerViewTransform::calc_fov(float s) {
    const view_state_guard_t guard = push_view_state();
    view_state().scale = s;
    return calc_fov();
}

// Keeps the view's edges, not just its centre, within the limits. With limits -1..1 and a field of
// view of 0.6 the centre may range over -0.7..0.7, so 0.9 becomes 0.7.
PanTilt PlayerViewTransform::constrain(PanTilt pt) const {
    const view_state_t& state = view_state();
    const glm::vec2 fov = calc_fov();
    PanTilt result = pt;
    for (int i = 0; i < 2; ++i) {
        const float low = state.pan_tilt_min[i];
        const float high = state.pan_tilt_max[i];
        // Capping at the whole range makes both bounds meet in the middle when the field of view
        // is wider than the limits. A NaN or negative field of view counts as 0.
        const float half = 0.5f * std::min(high - low, fov[i] > 0.0f ? fov[i] : 0.0f);
        result[i] = std::max(low + half, std::min(high - half, pt[i]));
    }
    return result;
}

void PlayerViewTransform::constrain_view() {
    view_state_t& state = view_state();
    if (simulates_ptz()) {
        state.pan_tilt = constrain(PanTilt(state.pan_tilt));
        return;
    }
    const std::size_t n = camera_count();
    if (n == 0)
        return;
    // The first picture's top-left and the last one's bottom-right stand for the whole layout's
    // extent. Viewport y points up, so the two corners need sorting into lo and hi.
    const Viewport first = to<Viewport>(TextureRaw(0, glm::vec2(0.0f, 0.0f)));
    const Viewport last = to<Viewport>(TextureRaw(n - 1, glm::vec2(1.0f, 1.0f)));
    const glm::vec2 lo = glm::min(glm::vec2(first), glm::vec2(last));
    const glm::vec2 hi = glm::max(glm::vec2(first), glm::vec2(last));
    // An edge of the layout that has come inside the viewport goes back to the border.
    state.surface_offset += glm::max(glm::vec2(0.0f), 1.0f - hi) - glm::max(glm::vec2(0.0f), lo + 1.0f);
    // Then the layout is zoomed until it fills the viewport on both axes.
    const glm::vec2 extent = hi - lo;
    // The viewport is 2 wide, so an extent of 1.6 asks for 1.25. The larger factor is applied to
    // both axes, which may push the other one past the border but leaves no gap.
    const auto fill = [](float e) { return e > 2.0f ? 1.0f : 2.0f / e; };
    state.scale *= std::max(fill(extent.x), fill(extent.y));
}

// Tries constrain_view on a pushed state and reports the difference, leaving the view as it was.
// The result must be copied out before the guard's scope ends.
correction_t PlayerViewTransform::calc_correction() {
    const view_state_t before = view_state();
    view_state_t after;
    {
        const view_state_guard_t guard = push_view_state();
        constrain_view();
        after = view_state();
    }
    correction_t correction;
    if (simulates_ptz())
        correction.translation = {.from = before.pan_tilt,
                                  .delta = after.pan_tilt - before.pan_tilt,
                                  .kind = translation_t::kind_t::direct};
    else
        correction.translation = {.from = before.surface_offset - after.surface_offset,
                                  .delta = after.surface_offset - before.surface_offset,
                                  .kind = translation_t::kind_t::drag};
    // Old over new: a correction from 1 to 1.25 gives 0.8, so values below 1 stand for zooming in.
    // In PTZ it is 1, as constraining there leaves the scale alone.
    correction.scale_ratio = before.scale / after.scale;
    return correction;
}

// The flat layout adds the delta to its offset whatever the kind. In PTZ a direct delta is added
// as pan and tilt, while a drag is given in viewport units and has to be turned into angles
// through the rays of its two ends.
void PlayerViewTransform::translate_surface(const translation_t& t) {
    view_state_t& state = view_state();
    if (!simulates_ptz()) {
        state.surface_offset += t.delta;
        return;
    }
    if (t.kind == translation_t::kind_t::direct) {
        state.pan_tilt += t.delta;
        return;
    }
    if (t.kind != translation_t::kind_t::drag)
        return;
    const glm::dmat3 neutral = calc_neutral_rotation();
    const auto neutral_ray = [&](glm::vec2 v) {
        return neutral * glm::dvec3(to<Camera>(Viewport(v.x, v.y, ray_depth)));
    };
    const glm::vec2 change =
        pan_tilt_from_to(neutral_ray(t.from), neutral_ray(t.from + t.delta), -double(state.pan_tilt.x));
    // A non-finite change is dropped whole, since a NaN added to pan_tilt would survive every
    // later addition.
    if (std::isfinite(change.x) && std::isfinite(change.y))
        state.pan_tilt += change;
}

// Zooms while holding the picture under centre in place. The anchor is taken before the scale
// changes; each pass then finds where it has gone and drags it back, so a move from 0.5 to 1.0 is
// answered with a delta of -0.5. The limits are not applied here.
void PlayerViewTransform::scale_surface(float factor, Viewport centre) {
    const glm::vec2 target(centre.x, centre.y);
    const Camera anchor = to<Camera>(Viewport(target.x, target.y, ray_depth));
    view_state().scale *= factor;
    // One pass is exact for the flat layout; in PTZ the coupling of pan and tilt needs a few.
    for (int i = 0; i < 5; ++i) {
        const Viewport v = to<Viewport>(anchor);
        const glm::vec2 at(v.x, v.y);
        translate_surface({.from = at, .delta = target - at, .kind = translation_t::kind_t::drag});
    }
}

// With constrain false the point ends up exactly in the middle; with it true, a point near the
// limits can stay off centre.
void PlayerViewTransform::center_on(Model m, bool constrain) {
    view_state().pan_tilt = to<PanTilt>(to<Camera>(m));
    if (constrain)
        constrain_view();
}

} // namespace Coordinates
