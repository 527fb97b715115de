// Where a view looks by itself: the default and reference views of each display mode, the bird
// view's pose, the reference points and the crop window around an upright object.

#include "transforms/player_view_transform.hpp"
#include "transforms/view_math.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Coordinates {

using namespace korvane::coordinates;

namespace {

// The largest crop window side, in pixels.
constexpr float crop_size_limit = 16384.0f;

float sign(float v) {
    return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f;
}

// Whole pixels of a crop side: NaN and negative sizes are 0, large ones the limit.
std::size_t crop_pixels(float size) {
    // Written as a negation because a comparison with NaN is false; a plain size <= 0 test would
    // let NaN through to the integer cast.
    if (!(size > 0.0f))
        return 0;
    // The limit is applied before the cast, so infinity never reaches it. The fraction is dropped:
    // 0.9 becomes 0, which crop_upright_object treats as an empty crop.
    return std::size_t(std::min(size, crop_size_limit));
}

} // namespace

// The side of the field on which the camera stands: 0 at negative y, 2 at positive y, 1 at
// negative x, 3 otherwise. Metres are compared directly, without regard to the field's
// proportions, and a tie goes to the x sides: (-40, -30) gives 1. The number also indexes the up
// vectors in calc_birdview_perspective.
int PlayerViewTransform::camera_placement() const {
    const Model p = get_camera_position();
    if (std::abs(p.y) > std::abs(p.x))
        return p.y < 0.0f ? 0 : 2;
    return p.x < 0.0f ? 1 : 3;
}

// Averages the extreme directions to the field: pan from the two ends of the line nearest the
// camera, tilt from the near and far points on the axis through the centre. Pan and tilt are
// averaged separately, so the result need not point at any of the four points.
PanTilt PlayerViewTransform::default_pan_tilt() const {
    const Model p = get_camera_position();
    const glm::vec2 half = glm::vec2(_field_size) / 2.0f;
    const int placement = camera_placement();
    PanTilt pans[2];
    PanTilt tilts[2];
    if (placement == 0 || placement == 2) {
        // Keeps the near line at least a metre closer to the centre than the camera, even when the
        // camera stands inside the field: with a half size of 34, |y| = 30 gives 29 and |y| = 45
        // gives 34.
        const float dy = std::min(std::abs(p.y) - 1.0f, half.y);
        const float s = sign(p.y);
        pans[0] = to<PanTilt>(Field(-half.x, s * dy));
        pans[1] = to<PanTilt>(Field(half.x, s * dy));
        tilts[0] = to<PanTilt>(Field(0.0f, -dy));
        tilts[1] = to<PanTilt>(Field(0.0f, dy));
        TRACE2(boost::format("dy %f") % dy);
    } else {
        const float dx = std::min(std::abs(p.x) - 1.0f, half.x);
        const float k = sign(p.x);
        pans[0] = to<PanTilt>(Field(k * dx, -half.y));
        pans[1] = to<PanTilt>(Field(k * dx, half.y));
        tilts[0] = to<PanTilt>(Field(-dx, 0.0f));
        tilts[1] = to<PanTilt>(Field(dx, 0.0f));
        TRACE2(boost::format("dx %f") % dx);
    }
    TRACE2(boost::format("pt region x %f %f y %f %f") % pans[0].x % pans[1].x % tilts[0].y % tilts[1].y);
    const PanTilt result((pans[0].x + pans[1].x) / 2.0f, (tilts[0].y + tilts[1].y) / 2.0f);
    TRACE2(boost::format("default pt %s") % result);
    return result;
}

// Points the view first, then projects the edge points of the mode into the viewport and rescales
// so that the chosen one lands on the border. The order matters because the projection depends on
// the state being set here.
void PlayerViewTransform::default_view(bool centred) {
    view_state_t& state = view_state();
    std::vector<glm::vec2> points;
    const auto viewport_point = [&](const auto& p) {
        const Viewport v = to<Viewport>(p);
        return glm::vec2(v.x, v.y);
    };
    const DisplayMode mode = state.display_mode;
    if (mode == DisplayMode::simulated_ptz) {
        state.pan_tilt = to<PanTilt>(Field(0.0f, 0.0f));
        const int placement = camera_placement();
        // 70 m of the field's width across the view, whatever the field's size.
        if (placement == 1 || placement == 3) {
            // The points lie along the axis that runs across the view: y when the camera stands at
            // an x end, x otherwise.
            points.push_back(viewport_point(Field(0.0f, -35.0f)));
            points.push_back(viewport_point(Field(0.0f, 35.0f)));
        } else {
            points.push_back(viewport_point(Field(-35.0f, 0.0f)));
            points.push_back(viewport_point(Field(35.0f, 0.0f)));
        }
    } else if (mode == DisplayMode::simulated_ptz_lens) {
        state.pan_tilt = default_pan_tilt();
        const glm::vec2 half = glm::vec2(_field_size) / 2.0f;
        for (const glm::vec2& corner :
             {glm::vec2(-1, -1), glm::vec2(-1, 1), glm::vec2(1, 1), glm::vec2(1, -1)})
            points.push_back(viewport_point(Field(corner * half)));
    } else {
        // The old offset and scale are discarded before projecting, so the result for the flat
        // layout does not depend on where the user had moved it.
        state.surface_offset = glm::vec2(0.0f);
        state.scale = 1.0f;
        for (std::size_t i = 0; i < camera_count(); ++i)
            for (const glm::vec2& corner :
                 {glm::vec2(0, 0), glm::vec2(0, 1), glm::vec2(1, 1), glm::vec2(1, 0)})
                points.push_back(viewport_point(TextureRaw(i, corner)));
        // Only the local points are shifted, not surface_offset, so centring affects nothing but
        // the radius: points from -1 to 3 give 3 without it and 2 with it.
        if (centred && !points.empty()) {
            glm::vec2 lo = points.front();
            glm::vec2 hi = points.front();
            for (const glm::vec2& p : points) {
                lo = glm::min(lo, p);
                hi = glm::max(hi, p);
            }
            const glm::vec2 centre = (lo + hi) / 2.0f;
            for (glm::vec2& p : points)
                p -= centre;
        }
    }
    // Happens in the flat modes when there are no cameras. The scale stays 1, and the searches
    // below would otherwise dereference the end of an empty list.
    if (points.empty())
        return;
    std::vector<float> radii;
    for (const glm::vec2& p : points) {
        TRACE2(boost::format("edge point: %s") % korvane::to_text(Viewport(p.x, p.y, ray_depth)));
        // The viewport is the square -1..1, so the larger coordinate decides whether a point is
        // inside, not its distance from the centre.
        radii.push_back(std::max(std::abs(p.x), std::abs(p.y)));
    }
    // In the plain PTZ view the nearer edge point lands on the border, otherwise the farthest.
    const float radius = mode == DisplayMode::simulated_ptz && !centred
                             ? *std::min_element(radii.begin(), radii.end())
                             : *std::max_element(radii.begin(), radii.end());
    // The points were projected at the current scale, so the correction is relative to it. With
    // scale 1 and radii 0.8 and 1.25, plain PTZ gets 1.25 and lets the farther point fall outside;
    // with centred set it gets 0.8 and both fit.
    state.scale = state.scale / radius;
    TRACE2(boost::format("radius: %s scale: %s") % radius % state.scale);
}

// The corners of a rectangle 1.2 times the field, in order around it. A field of 105 by 68 gives
// 63 and 40.8, against half sizes of 52.5 and 34.
std::array<Field, 4> PlayerViewTransform::calc_reference_points() const {
    const glm::vec2 r = 0.6f * glm::vec2(_field_size);
    return {Field(r.x, r.y), Field(r.x, -r.y), Field(-r.x, -r.y), Field(-r.x, r.y)};
}

// Looks straight down at a target given as a fraction of the field's size from its centre, so c =
// (0.5, 0) is the middle of the positive x end.
birdview_perspective_t PlayerViewTransform::calc_birdview_perspective(float s, glm::vec2 c) const {
    const glm::vec2 size(_field_size);
    const glm::vec2 target = c * size;
    const glm::vec2 f = view_f(s);
    const int placement = camera_placement();
    const bool long_side = placement == 0 || placement == 2;
    // Along the screen's x axis the field's length from a long side, its width from a short one.
    const glm::vec2 half = 0.6f * (long_side ? size : glm::vec2(size.y, size.x));
    // The height at which both half extents fit; the more demanding axis wins. With f = (1, 1.78)
    // and half = (63, 40.8) the candidates are 63 and about 72.6, so the eye goes to 72.6.
    const float h = std::max(f.x * half.x, f.y * half.y);
    // Indexed by camera placement: up on the screen points away from the camera's side. The
    // vectors are horizontal because the view direction is vertical, and an up vector parallel to
    // it would define no orientation.
    static const glm::vec3 ups[] = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}};
    return {.eye = glm::vec3(target, h), .target = glm::vec3(target, 0.0f), .up = ups[placement], .scale = s};
}

crop_info_t PlayerViewTransform::crop_upright_object(Viewport v, float height, glm::vec2 size) {
    const Model m = to<Model>(Viewport(v.x, v.y, ray_depth));
    // Half the object's height is used here because the overload called below puts the object's
    // centre at height / 2 again. The result is homogeneous, hence the division by w.
    const glm::vec4 ground =
        calc_to_ground_projection(height / 2.0f, get_camera_position()) * glm::vec4(glm::vec3(m), 1.0f);
    return crop_upright_object(Field(ground.x / ground.w, ground.y / ground.w), height, size);
}

// Changes the view and does not restore it: pan and tilt are replaced in any case, the viewport
// and scale unless the crop is empty. A caller that needs the previous view must save it first.
crop_info_t PlayerViewTransform::crop_upright_object(Field pos, float height, glm::vec2 size) {
    const Model c(pos.x, pos.y, height / 2.0f);
    const Model a = to<Model>(VirtualCamera(0.0f, 0.0f, 1.0f));

    // The camera that sees the object best, and the object's native pixel density in it.
    const TextureRectified t = to<TextureRectified>(to<Camera>(c));
    check_camera(t.camera);
    const TextureRaw r0 = to<TextureRaw>(t);
    // The point a metre higher is projected into the camera already chosen for the centre.
    // Choosing again could pick a neighbour, and a difference between points of two textures is no
    // length.
    const TextureRaw r1 = convert_chain_step<TextureRaw, TextureRectified>(
        camera_to_texture(to<Camera>(Model(c + glm::vec3(0, 0, 1))), t.camera));
    const CameraParameters& camera = _cameras.at(t.camera);
    const glm::vec2 pixels(float(camera.width), float(camera.height));
    // An upright metre appears shortened by the sine of the angle between the line of sight and
    // the vertical. Dividing by it gives the density across the ray: 40 pixels at a sine of 0.8
    // mean 50 pixels per metre.
    const float cos_beta = (c.z - a.z) / glm::distance(glm::vec3(c), glm::vec3(a));
    const float sin_beta = std::sqrt(std::max(0.0f, 1.0f - cos_beta * cos_beta));
    const float density = glm::length((r1.point - r0.point) * pixels) / sin_beta;

    // Left unconstrained so that the object is exactly in the middle even at the edge of the pan
    // and tilt limits.
    center_on(c, false);
    // Taken after centring but before the viewport and scale change, because crop.transform
    // relates the final view to this one.
    const glm::mat4 m0 = calc_modelview(coordinate_system_t::camera);

    crop_info_t crop;
    crop.position = pos;
    // size holds half extents in metres. With size (1, 1.5), density 50 and sine 0.8 the crop is
    // 100 by 120 pixels. At a sine of exactly 0 the height becomes NaN, hence 0, and the crop is
    // returned empty.
    crop.size = {crop_pixels(2.0f * size.x * density), crop_pixels(2.0f * size.y * density * sin_beta)};
    if (crop.size.width == 0 || crop.size.height == 0)
        return crop;
    set_viewport(Window(0.0f, 0.0f), crop.size, false);
    static const glm::vec2 corners[] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (std::size_t k = 0; k < 4; ++k)
        crop.corners[k] = to<Camera>(Viewport(corners[k].x, corners[k].y, ray_depth));

    view_state_t& state = view_state();
    const float before = state.scale;
    const float fx = field_calibration().focal().x;
    // The reciprocal of the share of the panorama's width that the object covers: at distance 60,
    // half width 1 and fx 1.5 it covers 0.05, so the scale is 20.
    state.scale = glm::distance(glm::vec3(c), glm::vec3(a)) / (2.0f * size.x * fx);
    TRACE2(
        boost::format("crop_upright_object field pos %s height %s center %s camera %s scale %s->%s fx %s") %
        pos % height % c % camera_center() % before % state.scale % fx);
    // Undoes the final view's matrix and applies the earlier one, taking crop output back to the
    // centred view's output.
    crop.transform = m0 * glm::inverse(calc_modelview(coordinate_system_t::camera));
    return crop;
}

} // namespace Coordinates
