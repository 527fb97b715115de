// The fragment block of a video texture draw and what depends on it alone: the lens, the
// projection into the stream, the stream region and the clip surfaces.

layout(std140, set = 0, binding = 1) uniform video_texture_fragment_uniforms_t {
    bool is_bt709;
    bool is_fullrangecolor;
    bool do_crossfade;
    bool do_clip;
    bool do_smooth;
    bool clip_top_cylindrical;
    bool clip_bottom_cylindrical;
    bool log_distort;
    bool use_mask;
    int video_texture_mode;
    vec2 cylindrical_clip_bounds;
    vec4 texture_clip_rect;
    vec3 color_correction_alpha;
    vec3 color_correction_beta;
    int color_correction_mode;
    vec4 left_clip_plane;
    mat3 left_clip_plane_Q;
    float left_clip_plane_s;
    vec4 right_clip_plane;
    mat3 right_clip_plane_Q;
    float right_clip_plane_s;
    vec4 top_clip_plane;
    mat3 top_clip_plane_Q;
    float top_clip_plane_s;
    vec4 bottom_clip_plane;
    mat3 bottom_clip_plane_Q;
    float bottom_clip_plane_s;
    vec2 lens_center;
    vec4 lens_distortion;
    float lens_aspect;
    float lens_scale;
    mat3 texture_post_transform;
    mat3 mask_post_transform;
    float fade;
    float feather;
    mat3 clip_transform;
} u;

// The lens's kind; a shader may fix it before including this.
#ifndef log_lens
#define log_lens u.log_distort
#endif

vec2 distort(vec2 p) {
    vec2 r = p - u.lens_center;
    float a = u.lens_aspect;
    float n = 4.0 / (a * a + 1.0);
    vec2 v = sqrt(n) * vec2(a, 1.0);
    vec2 r1 = r * v;
    float r2 = dot(r1, r1);
    float k1 = u.lens_distortion.x;
    float k2 = u.lens_distortion.y;
    float p1 = u.lens_distortion.z;
    float p2 = u.lens_distortion.w;
    vec2 dp = vec2(2.0 * p1 * r1.x * r1.y + p2 * (r2 + 2.0 * r1.x * r1.x),
                   2.0 * p2 * r1.x * r1.y + p1 * (r2 + 2.0 * r1.y * r1.y));
    float factor;
    if (log_lens) {
        float radius = sqrt(r2);
        // At the centre the factor's limit.
        factor = radius > 0.0 ? k1 * log(1.0 + k2 * radius) / radius : k1 * k2;
    } else {
        factor = u.lens_scale * (1.0 + k1 * r2 + k2 * r2 * r2);
    }
    return u.lens_center + r * factor + dp / v;
}

vec2 project(mat3 m, vec2 v) {
    vec3 h = m * vec3(v, 1.0);
    return h.xy / h.z;
}

bool outside_region(vec2 s) {
    vec4 rect = u.texture_clip_rect;
    return s.x < rect.x || s.y < rect.y || s.x > rect.x + rect.z || s.y > rect.y + rect.w;
}

float planar_distance(vec3 c, vec4 surface, mat3 q, float s) {
    vec3 ray = normalize(c);
    return dot(ray, surface.xyz) + dot(q * ray, ray) + s;
}

float cylindrical_distance(vec3 c, float bound) {
    return c.y / sqrt(c.x * c.x + c.z * c.z) - bound;
}

// Signed distances of the point's ray to the left, right, top and bottom surfaces.
vec4 clip_distances(vec2 p) {
    vec3 c = u.clip_transform * vec3(p, 1.0);
    return vec4(planar_distance(c, u.left_clip_plane, u.left_clip_plane_Q, u.left_clip_plane_s),
                planar_distance(c, u.right_clip_plane, u.right_clip_plane_Q, u.right_clip_plane_s),
                u.clip_top_cylindrical
                    ? cylindrical_distance(c, -u.cylindrical_clip_bounds.x)
                    : planar_distance(c, u.top_clip_plane, u.top_clip_plane_Q, u.top_clip_plane_s),
                u.clip_bottom_cylindrical
                    ? cylindrical_distance(c, u.cylindrical_clip_bounds.y)
                    : planar_distance(c, u.bottom_clip_plane, u.bottom_clip_plane_Q, u.bottom_clip_plane_s));
}

float edge(float d, float w) {
    if (!u.do_clip || w == 0.0)
        return 1.0;
    if (u.do_crossfade)
        return clamp(0.5 + d / w, 0.0, 1.0);
    return d / w > 0.0 ? 1.0 : 0.0;
}

// The widths of the left, right, top and bottom surfaces' ramps.
vec4 clip_widths() {
    return vec4(u.left_clip_plane.w, u.right_clip_plane.w, u.clip_top_cylindrical ? 0.01 : u.top_clip_plane.w,
                u.clip_bottom_cylindrical ? -0.01 : u.bottom_clip_plane.w);
}

// The clip weight of the distances; a surface of width 0 never clips.
float clip_weight(vec4 d) {
    vec4 w = clip_widths();
    return edge(d.x, w.x) * edge(d.y, w.y) * edge(d.z, w.z) * edge(d.w, w.w);
}
