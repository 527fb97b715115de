/*
 * Builds a view's transform by copying in whatever the description provides; absent optional parts
 * leave the transform's own defaults in place. The order matters in places: seams go in after
 * planes, the display mode is chosen once the calibration is known, and prepare_fragments runs
 * last, when the cameras, stitching and clip bounds are all set.
 */
#include "load_perspective.hpp"

#include "utils/trace.hpp"

#include <stdexcept>

namespace korvane {

namespace {

// Any kind other than polynomial is taken as logarithmic, so a kind added to the schema needs a
// case here.
LensParameters lens_of(const schemas::lens_t& lens) {
    return LensParameters{.k1 = lens.k1,
                          .k2 = lens.k2,
                          .p1 = lens.p1,
                          .p2 = lens.p2,
                          .cx = lens.cx,
                          .cy = lens.cy,
                          .aspect = lens.aspect,
                          .scale = lens.scale,
                          .kind = lens.kind == schemas::lens_t::kind_t::polynomial
                                      ? LensParameters::kind_t::polynomial
                                      : LensParameters::kind_t::logarithmic};
}

// Rows of camera indices; an index the view does not have would fail on every drawn frame.
std::vector<std::vector<std::size_t>> layout_rows(const std::vector<std::vector<std::uint64_t>>& rows,
                                                  std::size_t camera_count) {
    // Rows keep their order and an empty row stays as an empty row. Repeated or absent cameras are
    // accepted; only the range of each index is checked.
    std::vector<std::vector<std::size_t>> layout;
    layout.reserve(rows.size());
    for (const std::vector<std::uint64_t>& row : rows) {
        std::vector<std::size_t>& target = layout.emplace_back();
        target.reserve(row.size());
        for (std::uint64_t camera : row) {
            // Compared before the cast, at full 64-bit width, so a huge index cannot be narrowed
            // into a valid one.
            if (camera >= camera_count)
                throw std::out_of_range("camera index out of range");
            target.push_back(std::size_t(camera));
        }
    }
    return layout;
}

} // namespace

Coordinates::PlayerViewTransform
load_perspective(const schemas::view_t& view, std::optional<std::size_t> stream_count,
                 const std::vector<std::optional<schemas::stream_base_t::rot90_t>>& rot90,
                 const std::vector<bool>& hflip) {
    using Coordinates::PlayerViewTransform;
    const std::size_t n = view.cameras.size();
    PlayerViewTransform transform(n);
    if (const std::optional<glm::vec2> size = view.get_field_size())
        transform.set_field_size(coordinates::Field(*size));
    if (view.raw_layout && view.raw_layout->rows)
        transform.set_raw_layout(layout_rows(*view.raw_layout->rows, n));
    // A calibration needs both rotation and translation. With only one of them the view counts as
    // uncalibrated and is not switched to simulated PTZ below.
    if (view.perspective && view.perspective->rotation && view.perspective->translation) {
        const schemas::perspective_t& p = *view.perspective;
        transform.set_field_calibration(
            field_calibration_t(*p.rotation, *p.translation, glm::vec2(p.fx, p.fy)));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const schemas::view_t::camera_t& camera = view.cameras[i];
        if (camera.projection)
            transform.set_perspective_transform(i, *camera.projection);
        // A size is set only when both dimensions are given; a lone width is ignored.
        if (camera.width && camera.height)
            transform.set_camera_size(i, Size2D{std::size_t(*camera.width), std::size_t(*camera.height)});
        if (camera.lens)
            transform.set_lens_parameters(i, lens_of(*camera.lens));
    }
    // A seam replaces the plane of the same index.
    if (view.stitch_planes)
        for (std::size_t i = 0; i < view.stitch_planes->size(); ++i)
            transform.set_stitch_plane(i, (*view.stitch_planes)[i]);
    // Runs after the planes because the later call wins. Both loops follow the length of their own
    // list, not the camera count.
    if (view.stitch_seams)
        for (std::size_t i = 0; i < view.stitch_seams->size(); ++i)
            transform.set_stitch_seam(i, (*view.stitch_seams)[i]);
    if (transform.has_field_calibration())
        transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz);

    // Starts from the transform's current bounds, so each side the clipping leaves out keeps its
    // value.
    PlayerViewTransform::clip_bounds_t bounds = transform.clip_bounds();
    if (view.clipping) {
        using type_t = schemas::clipping_t::type_t;
        // Left and right are always planar limits. Top and bottom each have their own type, so a
        // cylindrical top can go with a planar bottom; a cylindrical value leaves the planar limit
        // of that side as it was.
        const schemas::clipping_t& clipping = *view.clipping;
        if (clipping.bounds.left)
            bounds.plane_bounds.top_left.x = *clipping.bounds.left;
        if (clipping.bounds.right)
            bounds.plane_bounds.bottom_right.x = *clipping.bounds.right;
        if (clipping.bounds.top) {
            if (clipping.top_type == type_t::cylindrical)
                bounds.cylindrical_bounds.top = *clipping.bounds.top;
            else
                bounds.plane_bounds.top_left.y = *clipping.bounds.top;
        }
        if (clipping.bounds.bottom) {
            if (clipping.bottom_type == type_t::cylindrical)
                bounds.cylindrical_bounds.bottom = *clipping.bounds.bottom;
            else
                bounds.plane_bounds.bottom_right.y = *clipping.bounds.bottom;
        }
    }
    TRACE2_FREE(boost::format("cylindrical bounds %f, %f") % bounds.cylindrical_bounds.top %
                bounds.cylindrical_bounds.bottom);
    TRACE2_FREE(boost::format("planar bounds %f, %f") % bounds.plane_bounds.top_left %
                bounds.plane_bounds.bottom_right);
    transform.set_clip_bounds(bounds);

    // An explicit stream count of 0 is passed on as 0; the view's own list is used only when no
    // count was given.
    transform.prepare_fragments(stream_count.value_or(view.streams.size()), rot90, hflip);
    return transform;
}

} // namespace korvane
