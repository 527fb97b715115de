// Seams between neighbouring cameras, each camera's clip shape, and the clip bounds computed from
// the cameras, lenses and seams.

#include "transforms/player_view_transform.hpp"
#include "transforms/stitching.hpp"
#include "utils/trace.hpp"

#include <algorithm>
#include <cmath>

namespace Coordinates {

using korvane::schemas::stitch_seam_t;
using namespace korvane::coordinates;

namespace {

constexpr float degrees_per_radian = 57.29578f;

// A crossing outside the picture, or none at all, is pinned to the nearer edge.
float clamp_crossing(float u) {
    // NaN fails every ordering comparison, so it needs its own test. -0.2 and NaN give 0, 1.3
    // gives 1, and 0.4 passes through.
    if (std::isnan(u) || u < 0.0f)
        u = 0.0f;
    if (!(u < 1.0f))
        u = 1.0f;
    return u;
}

// y over the horizontal length: the tangent of the ray's angle below the horizontal plane.
float elevation_tangent(const Camera& c) {
    // The ratio does not depend on the ray's length, so no normalising is needed: (3, 5, 4) gives
    // 5 / 5 = 1, which is 45 degrees.
    return c.y / std::sqrt(c.x * c.x + c.z * c.z);
}

} // namespace

// Seam b lies between cameras b and b + 1. A stored seam wins whatever use_crossfade says;
// otherwise one is computed from the two perspectives, and where that is not wanted or not
// possible the result is a default seam with zero r.
stitch_seam_t PlayerViewTransform::stitch_seam(std::size_t b, stitch_seam_orientation_t orientation,
                                               bool use_crossfade) const {
    check_camera(b);
    stitch_seam_t seam;
    if (_stitch_seams[b]) {
        seam = *_stitch_seams[b];
    } else {
        const std::optional<glm::vec3> direction =
            cameras_crossfade_direction(perspective_transform(b), perspective_transform(b + 1));
        if (!use_crossfade || !direction)
            return stitch_seam_t{};
        seam = stitch_seam_t{.r = *direction, .Q = std::nullopt, .s = 0.0f, .margin = 0.03f};
    }
    return orientation == stitch_seam_orientation_t::leading ? seam : seam.negate();
}

clip_shape_t PlayerViewTransform::camera_clip_shape(std::size_t b) const {
    check_camera(b);
    clip_shape_t shape;
    if (!simulates_ptz())
        return shape;
    const std::size_t n = camera_count();
    using enum stitch_seam_orientation_t;
    // Without a layout the cameras form one row. Of three cameras, camera 1 gets seam 0 on its
    // left and seam 1, negated, on its right; neighbours thus share a seam with opposite signs.
    if (!_raw_layout) {
        if (b > 0)
            shape.left = stitch_seam(b - 1, leading, true);
        if (b + 1 < n)
            shape.right = stitch_seam(b, trailing, true);
        return shape;
    }
    // Rows have to list consecutive camera numbers, because seams are picked by b and not by
    // looking up the neighbour. For rows {0, 1} and {2, 3}, camera 2 gets seam 1 on top and seam 2
    // on its right.
    const std::vector<std::vector<std::size_t>>& rows = *_raw_layout;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<std::size_t>& row = rows[r];
        const auto found = std::find(row.begin(), row.end(), b);
        if (found == row.end())
            continue;
        const std::size_t k = std::size_t(found - row.begin());
        // Between rows only stored seams count; a row starting at camera 0 has no seam above.
        if (r > 0)
            shape.top = stitch_seam(row.front() - 1, leading, false);
        if (r + 1 < rows.size())
            shape.bottom = stitch_seam(row.back(), trailing, false);
        if (k > 0)
            shape.left = stitch_seam(b - 1, leading, true);
        if (k + 1 < row.size())
            shape.right = stitch_seam(b, trailing, true);
        break;
    }
    return shape;
}

PlayerViewTransform::clip_bounds_t PlayerViewTransform::clip_bounds() const {
    if (_clip_bounds)
        return *_clip_bounds;
    // The result is not stored, so each call without preset bounds repeats the calculation.
    return calc_clip_bounds();
}

// Limits start wide and are tightened camera by camera, in two forms side by side: surface
// coordinates for the plane bounds and elevation tangents for the cylindrical ones.
PlayerViewTransform::clip_bounds_t PlayerViewTransform::calc_clip_bounds() const {
    // Surface x and y (y grows downward), and the tangents of the top and bottom edges.
    float left = -10, right = 10, top = -1, bottom = 5;
    float top_tangent = -1000, bottom_tangent = 1000;
    const auto polar_clamped_surface = [&](const TextureRaw& raw) {
        // Clamping before the projection keeps very wide corners short of 90 degrees.
        Polar p = to<Polar>(to<Camera>(raw));
        p.x = std::clamp(p.x, -89.0f, 89.0f);
        p.y = std::clamp(p.y, -80.0f, 80.0f);
        return to<Surface>(to<Camera>(p));
    };
    const std::size_t n = camera_count();
    using enum stitch_seam_orientation_t;
    for (std::size_t i = 0; i < n; ++i) {
        const glm::mat3 p = perspective_transform(i);
        const LensParameters& lens = lens_parameters(i);
        // Corner order is top left, bottom left, bottom right, top right; seams replace the left
        // pair (0, 1) and the right pair (3, 2).
        std::array<glm::vec2, 4> c = {glm::vec2(0, 0), glm::vec2(0, 1), glm::vec2(1, 1), glm::vec2(1, 0)};
        if (i > 0) {
            const glm::vec2 u = calc_camera_clip_points(p, lens, stitch_seam(i - 1, leading, true).r, 0.0f);
            c[0] = {clamp_crossing(u.x), 0.0f};
            c[1] = {clamp_crossing(u.y), 1.0f};
        }
        if (i + 1 < n) {
            const glm::vec2 u = calc_camera_clip_points(p, lens, stitch_seam(i, leading, true).r, 1.0f);
            c[3] = {clamp_crossing(u.x), 0.0f};
            c[2] = {clamp_crossing(u.y), 1.0f};
        }
        // Feeds the trace alone; no limit depends on this loop.
        for (std::size_t k = 0; k < c.size(); ++k) {
            const TextureRaw raw(i, c[k]);
            const TextureRectified rectified = to<TextureRectified>(raw);
            const Camera ray = to<Camera>(rectified);
            TRACE2(boost::format("cam %s corner %s (raw/rec/c/y): %s/%s/%s/%s") % i % k % raw % rectified %
                   ray % elevation_tangent(ray));
        }
        const auto edge_tangents = [&](glm::vec2 from, glm::vec2 to_point) {
            std::vector<float> tangents;
            // The tangent varies along an edge, so corners are not enough: with y = z = 1 it is 1
            // at x = 0 but about 0.71 at x = 1. The minimum and maximum below need at least one
            // sample.
            for (const glm::vec2& q : interpolate(from, to_point, 10))
                tangents.push_back(elevation_tangent(to<Camera>(TextureRaw(i, q))));
            return tangents;
        };
        const std::vector<float> lower = edge_tangents(c[1], c[2]);
        // y grows downward, so the smallest tangent is the highest point of the lower edge. Lower
        // edges at 0.6 and 0.5 leave 0.5; the top takes the largest for the same reason.
        bottom_tangent = std::min(bottom_tangent, *std::min_element(lower.begin(), lower.end()));
        const std::vector<float> upper = edge_tangents(c[0], c[3]);
        top_tangent = std::max(top_tangent, *std::max_element(upper.begin(), upper.end()));

        std::array<Surface, 4> s;
        for (std::size_t k = 0; k < c.size(); ++k)
            s[k] = polar_clamped_surface(TextureRaw(i, c[k]));
        top = std::max({top, s[0].y, s[3].y});
        bottom = std::min({bottom, s[1].y, s[2].y});
        // Sideways just the first camera's left edge and the last camera's right edge count, taken
        // at half height.
        if (i == 0)
            left = std::max(left, polar_clamped_surface(TextureRaw(i, glm::vec2(0.0f, 0.5f))).x);
        if (i + 1 == n)
            right = std::min(right, polar_clamped_surface(TextureRaw(i, glm::vec2(1.0f, 0.5f))).x);
    }

    // Back to degrees, then to extents: a left limit at -40 degrees becomes 39.9 and a right limit
    // at 35 becomes 34.9.
    const Polar a = to<Polar>(to<Camera>(Surface(left, 0.5f)));
    const Polar b = to<Polar>(to<Camera>(Surface(0.5f, top)));
    const Polar c = to<Polar>(to<Camera>(Surface(right, 0.5f)));
    const Polar d = to<Polar>(to<Camera>(Surface(0.5f, bottom)));
    // Extents from the centre, 0.1 degree inside.
    const float l = -0.1f - a.x;
    const float r = c.x - 0.1f;
    const float t = -0.1f - b.y;
    const float btm = d.y - 0.1f;
    clip_bounds_t bounds;
    bounds.plane_bounds.top_left = Polar(std::min(l, r), std::min(t, btm));
    bounds.plane_bounds.bottom_right = Polar(std::max(l, r), std::max(t, btm));
    // A top tangent of -0.5 is about -26.57 degrees and yields an extent of about 26.47, as does a
    // bottom tangent of 0.5.
    bounds.cylindrical_bounds.top = -0.1f - std::atan(top_tangent) * degrees_per_radian;
    bounds.cylindrical_bounds.bottom = std::atan(bottom_tangent) * degrees_per_radian - 0.1f;
    TRACE2(boost::format("auto bounds: cylinder t%s b%s p%s y t%s b%s") % bounds.cylindrical_bounds.top %
           bounds.cylindrical_bounds.bottom % bounds.plane_bounds % top_tangent % bottom_tangent);
    return bounds;
}

} // namespace Coordinates
