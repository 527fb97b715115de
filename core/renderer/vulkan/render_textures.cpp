/*
 * Turns one frame of a multi-camera view into a sequence of draws and records them.
 * plan_texture_draws walks the cameras in drawing order and, for each stream fragment that has a
 * texture, refills a single uniform block and passes it to a callback. render_textures supplies
 * the callback that records each draw at once, so the blocks can be reused. Problems don't stop
 * the frame: they are collected as flags while planning and logged after the last draw, subject to
 * the renderer's first_notice.
 */
#include "renderer/vulkan/render_textures.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane::vulkan {

namespace {

using Coordinates::PlayerViewTransform;

// Pi / 180, so 90 degrees becomes about 1.5708.
constexpr float degrees_to_radians = 0.017453292f;

std::string text_of(glm::vec2 v) {
    return (boost::format("(%g, %g)") % v.x % v.y).str();
}

// References into one side's three fields of a fragment block, so that the same code can fill the
// left, right, top and bottom surfaces. It must not outlive that block.
struct clip_surface_t {
    glm::vec4& plane;
    glm::mat3& quadratic;
    float& constant;
};

// The seam's r goes into xyz of the plane and its margin into w. A seam without a Q gets the zero
// matrix, which leaves no quadratic part.
void set_surface(const schemas::stitch_seam_t& seam, clip_surface_t surface) {
    surface.plane = glm::vec4(seam.r, seam.margin);
    surface.quadratic = seam.Q.value_or(glm::mat3(0.0f));
    surface.constant = seam.s;
}

// Camera c's strip of a mask image holding n cameras side by side.
glm::mat3 shared_mask_transform(std::size_t c, std::size_t n) {
    // With n = 4, camera 1 gets the strip from x = 0.25 to 0.5 at full height. The camera side is
    // the whole unit square, so the transform relates the full camera image to that strip.
    Coordinates::stream_fragment_t strip;
    strip.stream_rect = {{float(c) / float(n), 0.0f}, {float(c + 1) / float(n), 1.0f}};
    strip.camera_rect = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    return strip.camera_to_stream_transform();
}

// Alpha, beta, mode and tables of camera c; false when the calibration has no entry for it.
bool apply_calibration(const schemas::color_calibration_t& calibration, std::size_t c,
                       video_texture_fragment_uniforms_t& fragment, compositing_notices_t& notices) {
    // A list that is absent passes, because defaults replace it below; only a list too short for c
    // fails. With two alphas, camera 2 has no entry. Both early returns come before the first
    // write to the fragment, so a refused calibration is never half applied.
    const auto has_entry = [c](const auto& list) { return !list || c < list->size(); };
    if (!has_entry(calibration.alphas) || !has_entry(calibration.betas) ||
        !has_entry(calibration.rgb_lookups)) {
        notices.missing_calibration_entry = true;
        return false;
    }
    int32_t mode = color_correction_mode(calibration);
    // Mode 4 is the lookup mode and can't work without tables. The other modes do without them.
    if (mode == 4 && !calibration.rgb_lookups) {
        notices.missing_lookups = true;
        return false;
    }
    // Gain 1 and offset 0 change nothing, so a calibration may give only alphas or only betas.
    fragment.color_correction_alpha = calibration.alphas ? (*calibration.alphas)[c] : glm::vec3(1.0f);
    fragment.color_correction_beta = calibration.betas ? (*calibration.betas)[c] : glm::vec3(0.0f);
    fragment.color_correction_mode = mode;
    // Tables are copied whenever they are present, whatever the mode.
    if (calibration.rgb_lookups) {
        const auto& lookup = (*calibration.rgb_lookups)[c];
        std::copy(lookup.red.begin(), lookup.red.end(), fragment.r_lookup.begin());
        std::copy(lookup.green.begin(), lookup.green.end(), fragment.g_lookup.begin());
        std::copy(lookup.blue.begin(), lookup.blue.end(), fragment.b_lookup.begin());
    }
    return true;
}

} // namespace

// Each edge moves away from the lens centre by the factor m. With scaling 1 and centre (0.5, 0.5),
// m is 1.5 and both axes run from -0.25 to 1.25. With scaling 0.5, 1.5 x 0.5 = 0.75 is raised to 1
// and the quad is exactly the unit square, so it never gets smaller than the image. The corner
// order suits a triangle strip.
std::array<glm::vec2, 4> camera_quad(float lens_scaling, glm::vec2 lens_centre) {
    const float m = std::max(1.5f * lens_scaling, 1.0f);
    const float x0 = lens_centre.x - m * lens_centre.x;
    const float x1 = lens_centre.x + m * (1 - lens_centre.x);
    const float y0 = lens_centre.y - m * lens_centre.y;
    const float y1 = lens_centre.y + m * (1 - lens_centre.y);
    return {{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}};
}

// Only the rows are reversed; cameras within a row keep their order, so {{0, 1}, {2, 3}} gives 2,
// 3, 0, 1. With a layout, a camera it doesn't list is not drawn. The order matters because the
// draws are blended one after another.
std::vector<std::size_t> camera_order(const PlayerViewTransform& transform) {
    std::vector<std::size_t> order;
    if (const auto& layout = transform.raw_layout()) {
        for (auto row = layout->rbegin(); row != layout->rend(); ++row)
            order.insert(order.end(), row->begin(), row->end());
    } else {
        for (std::size_t c = 0; c < transform.camera_count(); ++c)
            order.push_back(c);
    }
    return order;
}

// The first row that matches by either name wins, so the order of the table is part of the result.
// An algorithm of "rgb_lookup" with a colorspace of "log_rgb" gives 2, since row 2 matches the
// colorspace before row 4 is reached. Unknown names fall through to 0.
int32_t color_correction_mode(const schemas::color_calibration_t& calibration) {
    struct row_t {
        int32_t mode;
        const char* algorithm;
        const char* colorspace;
    };
    // A null colorspace marks a mode that only the algorithm can select. The loop tests for it
    // before comparing, as a string must not be compared with a null pointer.
    static constexpr row_t rows[] = {
        {1, "Xiong2010_log_y_lin_uv", "log_y_lin_uv"},
        {2, "Xiong2010_log_rgb", "log_rgb"},
        {3, "Xiong2010_lin_rgb", "lin_rgb"},
        {4, "rgb_lookup", nullptr},
        {5, "lin_lab", "lin_lab"},
        {6, "lin_oklab", "lin_oklab"},
    };
    for (const auto& row : rows) {
        if (calibration.algorithm && *calibration.algorithm == row.algorithm)
            return row.mode;
        if (row.colorspace && calibration.colorspace && *calibration.colorspace == row.colorspace)
            return row.mode;
    }
    return 0;
}

// The top goes into x and the bottom into y. 45 degrees gives about 1, and the tangent grows
// without limit towards 90.
glm::vec2 cylindrical_clip_bounds(const PlayerViewTransform::clip_bounds_t& bounds) {
    return {std::tan(bounds.cylindrical_bounds.top * degrees_to_radians),
            std::tan(bounds.cylindrical_bounds.bottom * degrees_to_radians)};
}

compositing_notices_t plan_texture_draws(std::size_t texture_count,
                                         std::span<const VkDescriptorImageInfo> masks,
                                         const PlayerViewTransform& transform,
                                         const compositing_options_t& options,
                                         const std::optional<schemas::color_calibration_t>& color_calibration,
                                         const std::function<void(const texture_draw_t&)>& draw) {
    compositing_notices_t notices;
    const auto bounds = transform.clip_bounds();
    const glm::vec2 tangents = cylindrical_clip_bounds(bounds);
    // The full camera count, even when a solo camera is set: the mask choice and the strip width
    // below depend on it.
    const std::size_t n = transform.camera_count();
    if (color_calibration)
        TRACE2_FREE(boost::format("color calibration: %s") % nlohmann::json(*color_calibration).dump(4));

    // One block for every draw of the frame, cleared before each: it is some 3.6 KB.
    video_texture_vertex_uniforms_t vertex;
    video_texture_fragment_uniforms_t fragment;
    for (const std::size_t c : camera_order(transform)) {
        // Compares camera numbers, not positions in the drawing order.
        if (options.solo_camera && *options.solo_camera != c)
            continue;
        // The quad is scaled about the centre from lens_parameters, while the uniforms further
        // down take their values from view_lens_parameters. The two must not be swapped.
        const LensParameters& camera_lens = transform.lens_parameters(c);
        const auto quad = camera_quad(transform.camera_lens_scaling(c), {camera_lens.cx, camera_lens.cy});
        const auto streams = transform.streams_for_camera(c);
        const LensParameters lens = transform.view_lens_parameters(c);
        const Coordinates::clip_shape_t shape = transform.camera_clip_shape(c);
        for (std::size_t j = 0; j < streams.size(); ++j) {
            const auto& piece = transform.stream_fragment(c, j);
            // Skips just this fragment; the camera's other fragments are still drawn. The check
            // also guarantees that the stream number passed to the callback is a valid index into
            // the caller's textures.
            if (piece.stream >= texture_count) {
                notices.missing_stream = true;
                continue;
            }
            // Without this reset, values set only on some paths, such as the mask transform and
            // the lookup tables, would carry over from the previous draw.
            fragment = video_texture_fragment_uniforms_t{};
            vertex.modelview = transform.calc_texture_modelview(c);
            fragment.clip_transform = transform.perspective_transform(c);
            fragment.texture_post_transform = piece.camera_to_stream_transform();
            fragment.lens_center = {lens.cx, lens.cy};
            fragment.lens_distortion = {lens.k1, lens.k2, lens.p1, lens.p2};
            fragment.lens_aspect = lens.aspect;
            fragment.lens_scale = lens.scale;
            fragment.log_distort = lens.kind == LensParameters::kind_t::logarithmic;
            // Stored as corner and size, not as two corners: a rectangle from 0.25 to 0.75 becomes
            // 0.25 and 0.5.
            fragment.texture_clip_rect = {piece.stream_rect.min,
                                          piece.stream_rect.max - piece.stream_rect.min};
            fragment.do_crossfade = options.do_crossfade;
            fragment.do_smooth = options.do_smooth;
            fragment.do_clip = !options.no_clip;

            std::optional<VkDescriptorImageInfo> mask;
            if (!masks.empty()) {
                fragment.use_mask = true;
                // As many masks as cameras means one each. For any other count the first image is
                // taken as shared by all cameras side by side, and further masks are ignored. One
                // camera with one mask takes the first branch, where no strip is needed.
                if (masks.size() == n) {
                    mask = masks[c];
                } else {
                    mask = masks[0];
                    fragment.mask_post_transform = shared_mask_transform(c, n);
                }
            }

            // A camera the calibration can't serve is drawn with neutral values instead of being
            // dropped. The notice set by apply_calibration tells the caller.
            if (color_calibration && !apply_calibration(*color_calibration, c, fragment, notices)) {
                fragment.color_correction_alpha = glm::vec3(1.0f);
                fragment.color_correction_beta = glm::vec3(0.0f);
                fragment.color_correction_mode = 0;
            }

            // The shape belongs to the camera, so all its fragments are clipped by the same four
            // surfaces, even when they come from different streams.
            set_surface(shape.left,
                        {fragment.left_clip_plane, fragment.left_clip_plane_Q, fragment.left_clip_plane_s});
            set_surface(shape.right, {fragment.right_clip_plane, fragment.right_clip_plane_Q,
                                      fragment.right_clip_plane_s});
            set_surface(shape.top,
                        {fragment.top_clip_plane, fragment.top_clip_plane_Q, fragment.top_clip_plane_s});
            set_surface(shape.bottom, {fragment.bottom_clip_plane, fragment.bottom_clip_plane_Q,
                                       fragment.bottom_clip_plane_s});

            // The tangents are set even when both cylindrical flags are off; the flags are passed
            // separately.
            fragment.cylindrical_clip_bounds = tangents;
            fragment.clip_top_cylindrical = options.clip_top_cylindrical;
            fragment.clip_bottom_cylindrical = options.clip_bottom_cylindrical;
            fragment.fade = options.fade;
            fragment.feather = options.feather;
            TRACE2_FREE(boost::format("cylindrical top %s bottom %s bounds %s/%s feather %.3f") %
                        options.clip_top_cylindrical % options.clip_bottom_cylindrical %
                        text_of({bounds.cylindrical_bounds.top, bounds.cylindrical_bounds.bottom}) %
                        text_of(tangents) % options.feather);

            // The quad is a view of a local array, and the next fragment overwrites the uniform
            // block, so the callback has to use or copy everything before it returns.
            draw(texture_draw_t{c, piece.stream, quad, vertex, fragment, mask});
        }
    }
    return notices;
}

// Records into the open scope in planning order. The planner has already dropped fragments without
// a texture, so the callback indexes textures directly.
void render_textures(const std::vector<color_texture_t>& textures,
                     const std::vector<VkDescriptorImageInfo>& masks, const PlayerViewTransform& transform,
                     bool clip_top_cylindrical, bool clip_bottom_cylindrical, float fade, float feather,
                     bool do_crossfade, bool do_smooth, bool no_clip, video_texture_renderer_t& renderer,
                     my_vulkan::command_buffer_t::scope_t& scope,
                     const std::optional<schemas::color_calibration_t>& color_calibration,
                     std::optional<std::size_t> solo_camera) {
    // Filled by position: the values must follow the member order of compositing_options_t. Five
    // of them are bools, so a swap would still compile.
    const compositing_options_t options{
        clip_top_cylindrical, clip_bottom_cylindrical, fade, feather, do_crossfade, do_smooth, no_clip,
        solo_camera};
    const auto viewport = transform.viewport_size();
    // The size is cut to whole pixels, while the origin is rounded to the nearest one, with halves
    // going away from zero: 2.5 becomes 3 and -0.5 becomes -1.
    const VkExtent2D extent{uint32_t(viewport.width), uint32_t(viewport.height)};
    const glm::vec2 origin(transform.view_state().viewport_origin);
    const VkOffset2D offset{int32_t(std::lround(origin.x)), int32_t(std::lround(origin.y))};
    const auto notices = plan_texture_draws(
        textures.size(), masks, transform, options, color_calibration, [&](const texture_draw_t& d) {
            renderer.draw(d.quad, textures[d.stream], scope, extent, d.vertex, d.fragment, d.mask, offset);
        });
    using notice_t = video_texture_renderer_t::notice_t;
    // first_notice is asked only after the problem has occurred, so frames without it don't touch
    // the renderer's record of notices.
    if (notices.missing_stream && renderer.first_notice(notice_t::missing_stream))
        log_message(
            boost::format("render_textures: %d textures for a view of %d streams; fragments of the missing "
                          "streams are skipped") %
            textures.size() % transform.stream_count());
    if (notices.missing_lookups && renderer.first_notice(notice_t::missing_lookups))
        log_message("render_textures: lookup correction without \"rgb_lookups\"; drawn uncorrected");
    if (notices.missing_calibration_entry && renderer.first_notice(notice_t::missing_calibration_entry))
        log_message("render_textures: colour calibration without an entry for a camera; drawn uncorrected");
}

} // namespace korvane::vulkan
