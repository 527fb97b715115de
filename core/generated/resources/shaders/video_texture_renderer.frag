#version 450
#extension GL_GOOGLE_include_directive : require

// One camera's contribution to the panorama, everything evaluated per fragment: undo the lens,
// fetch the stream texel, turn YCbCr into RGB, apply the colour calibration and weigh by clip
// surfaces, mask, feather and fade. The reference the mesh path is measured against.

layout(origin_upper_left) in vec4 gl_FragCoord;

// Unspecialised the shading follows the block. A pipeline may fix the frame layout, the correction
// mode, smoothing, the mask and the lens's kind: the software rasteriser runs every side of a
// branch, so fixing them leaves the other paths out of the fragments without changing the one taken.
layout(constant_id = 0) const int fixed_frame_layout = -1;
layout(constant_id = 1) const int fixed_correction_mode = -1;
layout(constant_id = 2) const int fixed_smoothing = -1;
layout(constant_id = 3) const int fixed_mask = -1;
layout(constant_id = 5) const int fixed_log_lens = -1;
#define log_lens (fixed_log_lens < 0 ? u.log_distort : fixed_log_lens != 0)
#define frame_layout (fixed_frame_layout < 0 ? u.video_texture_mode : fixed_frame_layout)
#define correction_mode (fixed_correction_mode < 0 ? u.color_correction_mode : fixed_correction_mode)
#define masked (fixed_mask < 0 ? u.use_mask : fixed_mask != 0)
#define smoothing (fixed_smoothing < 0 ? u.do_smooth : fixed_smoothing != 0)
// A pipeline may weigh the smoothing taps by the centre's clip weight: they lie within half a pixel
// of it, and the weight ramps only across the seams.
layout(constant_id = 7) const bool taps_of_centre_weight = false;
#include "video_texture_uniforms.glsl"
#include "video_texture_sampling.glsl"

layout(location = 0) in vec2 rectified;

layout(location = 0) out vec4 out_color;

float fade_factor(vec2 p) {
    return clip_weight(clip_distances(p));
}

vec4 value(vec2 p, float centre_weight) {
    vec2 s = project(u.texture_post_transform, distort(p));
    if (outside_region(s))
        return vec4(0.0, 0.0, 0.0, -1.0);
    vec3 yuv = yuv_at(s);
    float w = taps_of_centre_weight ? centre_weight : fade_factor(p);
    return vec4(corrected(yuv), 1.0) * w;
}

vec4 smoothed(vec2 p) {
    vec2 dx = 0.5 * dFdx(p);
    vec2 dy = 0.5 * dFdy(p);
    vec4 sum = vec4(0.0);
    float z = 0.0;
    float a_o = fade_factor(p);
    vec4 centre = value(p, a_o);
    if (centre.a >= 0.0) {
        sum += 16.0 * centre;
        z += 16.0;
    }
    vec2 offsets[4] = vec2[4](-dy, -dx, dx, dy);
    for (int i = 0; i < 4; ++i) {
        vec4 sample_value = value(p + offsets[i], a_o);
        if (sample_value.a >= 0.0) {
            sum += 4.0 * sample_value;
            z += 4.0;
        }
    }
    if (z == 0.0)
        return vec4(0.0);
    vec4 c = sum / z;
    float a_s = c.a;
    if (a_s > 0.0)
        c.rgb *= a_o / a_s;
    c.a = a_o;
    return c;
}

float mask(vec2 p) {
    return mask_at(project(u.mask_post_transform, distort(p)));
}

void main() {
    vec2 p = rectified;
    vec2 q = distort(p);
    vec2 s = project(u.texture_post_transform, q);
    if (outside_region(s))
        discard;
    vec4 c = smoothing ? smoothed(p) : value(p, fade_factor(p));
    c.a = max(c.a, 0.0);
    c *= u.fade * mask(p);
    c.a *= feather_alpha(q, u.feather);
    out_color = c;
}
