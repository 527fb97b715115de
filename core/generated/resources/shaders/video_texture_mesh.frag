#version 450
#extension GL_GOOGLE_include_directive : require

// One camera's contribution to the panorama with the clip distances interpolated from the mesh.

layout(origin_upper_left) in vec4 gl_FragCoord;

// The lens's kind is fixed per pipeline too.
layout(constant_id = 5) const bool fixed_log_lens = false;
#define log_lens fixed_log_lens
#include "video_texture_uniforms.glsl"
// Fixed per pipeline: the software rasteriser runs every side of a branch, so the paths a draw
// does not take must not be in its shader.
layout(constant_id = 0) const int fixed_frame_layout = 0;
layout(constant_id = 1) const int fixed_correction_mode = 0;
layout(constant_id = 2) const bool fixed_smoothing = false;
layout(constant_id = 3) const bool fixed_mask = false;
// Blended, a fragment of weight zero adds nothing.
layout(constant_id = 4) const bool cull_weightless = false;
// The cells along the stream region's border evaluate the lens exactly, so that the border discards
// the fragments it discards everywhere; those wholly inside it interpolate the lens from the
// vertices, as closely as the mesh was made for, and discard nothing.
layout(constant_id = 6) const bool exact_lens = true;
#define frame_layout fixed_frame_layout
#define correction_mode fixed_correction_mode
#define masked fixed_mask
#define tabled_curves true
#include "video_texture_sampling.glsl"

layout(location = 0) in vec2 rectified;
layout(location = 1) in vec4 clip_ramp;
layout(location = 2) in vec2 lensed;
layout(location = 3) in vec2 stream;

layout(location = 0) out vec4 out_color;

const bool corrects_each_tap = correction_mode == 4;

// A smoothing tap: the planes' values, or for a calibration corrected tap by tap its colour.
vec3 tap(vec2 s) {
    return corrects_each_tap ? corrected(yuv_at(s)) : planes_at(s);
}

void main() {
    vec2 q = exact_lens ? distort(rectified) : lensed;
    vec2 s = exact_lens ? project(u.texture_post_transform, q) : stream;
    if (exact_lens && outside_region(s))
        discard;
    // Where the cameras overlap, one's fragments beyond its seam are left before they are sampled.
    vec4 edges = mix(vec4(greaterThan(clip_ramp, vec4(0.0))), clamp(clip_ramp, 0.0, 1.0), float(u.do_crossfade));
    float weight = edges.x * edges.y * edges.z * edges.w;
    if (cull_weightless && weight == 0.0)
        discard;
    vec3 rgb;
    if (fixed_smoothing) {
        // The footprint's taps by weight 16 at the centre and 4 each at half a pixel, those outside
        // the region left out. The calibration's curves are smooth against the spread of the taps,
        // so the taps' mean is corrected once; the lookup's steps are not, so it corrects each tap.
        vec2 ds_x = 0.5 * dFdx(s);
        vec2 ds_y = 0.5 * dFdy(s);
        vec3 sum = 16.0 * tap(s);
        float z = 16.0;
        vec2 offsets[4] = vec2[4](-ds_y, -ds_x, ds_x, ds_y);
        for (int i = 0; i < 4; ++i) {
            vec2 t = s + offsets[i];
            if (!outside_region(t)) {
                sum += 4.0 * tap(t);
                z += 4.0;
            }
        }
        rgb = corrects_each_tap ? sum / z : corrected(yuv_of(sum / z));
    } else {
        rgb = corrected(yuv_at(s));
    }
    vec4 c = vec4(rgb, 1.0) * weight;
    c *= u.fade * mask_at(project(u.mask_post_transform, q));
    c.a *= feather_alpha(q, u.feather);
    out_color = c;
}
