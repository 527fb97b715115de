#version 450

// One camera's contribution to the panorama: undo the lens, fetch the stream texel, turn YCbCr
// into RGB, apply the colour calibration and weigh by clip surfaces, mask, feather and fade.

layout(origin_upper_left) in vec4 gl_FragCoord;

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
    mat3 texture_post_transform;
    mat3 mask_post_transform;
    float fade;
    float feather;
    mat3 clip_transform;
    float r_lookup[256];
    float g_lookup[256];
    float b_lookup[256];
} u;

layout(set = 0, binding = 2) uniform sampler2D luminance_texture;
layout(set = 0, binding = 3) uniform sampler2D chrominance_texture;
layout(set = 0, binding = 4) uniform sampler2D chrominance_texture2;
layout(set = 0, binding = 5) uniform sampler2D mask_texture;

layout(location = 0) in vec2 rectified;

layout(location = 0) out vec4 out_color;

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
    if (u.log_distort) {
        float radius = sqrt(r2);
        // At the centre the factor's limit.
        factor = radius > 0.0 ? k1 * log(1.0 + k2 * radius) / radius : k1 * k2;
    } else {
        factor = 1.0 + k1 * r2 + k2 * r2 * r2;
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

float edge(float d, float w) {
    if (!u.do_clip)
        return 1.0;
    if (u.do_crossfade && w != 0.0)
        return clamp(0.5 + d / w, 0.0, 1.0);
    return d / w > 0.0 ? 1.0 : 0.0;
}

float planar(vec3 c, vec4 surface, mat3 q, float s) {
    if (surface.w == 0.0)
        return 1.0;
    vec3 ray = normalize(c);
    float d = dot(ray, surface.xyz) + dot(q * ray, ray) + s;
    return edge(d, surface.w);
}

float cylindrical(vec3 c, float bound, float w) {
    if (w == 0.0)
        return 1.0;
    float y = c.y / sqrt(c.x * c.x + c.z * c.z);
    return edge(y - bound, w);
}

float fade_factor(vec2 p) {
    vec3 c = u.clip_transform * vec3(p, 1.0);
    float f = planar(c, u.left_clip_plane, u.left_clip_plane_Q, u.left_clip_plane_s) *
              planar(c, u.right_clip_plane, u.right_clip_plane_Q, u.right_clip_plane_s);
    if (u.clip_top_cylindrical)
        f *= cylindrical(c, -u.cylindrical_clip_bounds.x, 0.01);
    else
        f *= planar(c, u.top_clip_plane, u.top_clip_plane_Q, u.top_clip_plane_s);
    if (u.clip_bottom_cylindrical)
        f *= cylindrical(c, u.cylindrical_clip_bounds.y, -0.01);
    else
        f *= planar(c, u.bottom_clip_plane, u.bottom_clip_plane_Q, u.bottom_clip_plane_s);
    return f;
}

vec3 srgb_decode(vec3 c) {
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec3 srgb_encode(vec3 c) {
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, lessThanEqual(c, vec3(0.0031308)));
}

vec3 rgb_to_xyz(vec3 c) {
    vec3 l = mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045))) * 100.0;
    return vec3(0.4124 * l.r + 0.3576 * l.g + 0.1805 * l.b, 0.2126 * l.r + 0.7152 * l.g + 0.0722 * l.b,
                0.0193 * l.r + 0.1192 * l.g + 0.9505 * l.b);
}

vec3 xyz_to_rgb(vec3 xyz) {
    vec3 n = xyz / 100.0;
    vec3 c = vec3(3.2406 * n.x - 1.5372 * n.y - 0.4986 * n.z, -0.9689 * n.x + 1.8758 * n.y + 0.0415 * n.z,
                  0.0557 * n.x - 0.204 * n.y + 1.057 * n.z);
    return mix(12.92 * c, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));
}

const vec3 white_point = vec3(95.047, 100.0, 108.883);

vec3 lab_f(vec3 t) {
    return mix(7.787 * t + 16.0 / 116.0, pow(t, vec3(1.0 / 3.0)), greaterThan(t, vec3(0.008856)));
}

vec3 xyz_to_lab(vec3 xyz) {
    vec3 f = lab_f(xyz / white_point);
    return vec3(116.0 * f.y - 16.0, 500.0 * (f.x - f.y), 200.0 * (f.y - f.z));
}

vec3 lab_g(vec3 f) {
    return mix((f - 16.0 / 116.0) / 7.787, f * f * f, greaterThan(f, vec3(0.206897)));
}

vec3 lab_to_xyz(vec3 lab) {
    float fy = (lab.x + 16.0) / 116.0;
    vec3 f = vec3(lab.y / 500.0 + fy, fy, fy - lab.z / 200.0);
    return white_point * lab_g(f);
}

// Cube roots keep the sign, so out-of-gamut colours stay finite.
vec3 signed_cbrt(vec3 x) {
    return sign(x) * pow(abs(x), vec3(1.0 / 3.0));
}

vec3 xyz_to_oklab(vec3 xyz) {
    vec3 n = xyz / white_point;
    vec3 lms = vec3(0.818933 * n.x + 0.36186674 * n.y - 0.12885971 * n.z,
                    0.032984544 * n.x + 0.9293119 * n.y + 0.03614564 * n.z,
                    0.0482003 * n.x + 0.26436627 * n.y + 0.6338517 * n.z);
    vec3 r = signed_cbrt(lms);
    return vec3(0.21045426 * r.x + 1.9779985 * r.y + 0.025904037 * r.z,
                0.7936178 * r.x - 2.4285922 * r.y + 0.78277177 * r.z,
                -0.004072047 * r.x + 0.4505937 * r.y - 0.80867577 * r.z);
}

vec3 oklab_to_xyz(vec3 lab) {
    vec3 r = vec3(lab.x + lab.y + lab.z, 0.39633778 * lab.x - 0.10556134 * lab.y - 0.08948418 * lab.z,
                  0.21580376 * lab.x - 0.06385417 * lab.y - 1.2914855 * lab.z);
    vec3 lms = r * r * r;
    vec3 xyz = vec3(1.2270138 * lms.x - 0.5578 * lms.y + 0.28125614 * lms.z,
                    -0.04058018 * lms.x + 1.1122569 * lms.y - 0.07167668 * lms.z,
                    -0.07638128 * lms.x - 0.42148197 * lms.y + 1.5861632 * lms.z);
    return xyz * white_point;
}

float lookup_index(float c) {
    return floor(clamp(255.0 * c, 0.0, 255.0));
}

vec4 value(vec2 p) {
    vec2 s = project(u.texture_post_transform, distort(p));
    if (outside_region(s))
        return vec4(0.0, 0.0, 0.0, -1.0);
    vec3 yuv;
    if (u.video_texture_mode == 0) {
        vec3 rgb = texture(luminance_texture, s).rgb;
        float y = 0.298 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
        yuv = vec3(y, 0.567 * (rgb.b - y), 0.714 * (rgb.r - y));
    } else {
        float y = texture(luminance_texture, s).r;
        vec2 uv = u.video_texture_mode == 1
                      ? texture(chrominance_texture, s).rg
                      : vec2(texture(chrominance_texture, s).r, texture(chrominance_texture2, s).r);
        yuv = vec3(y, uv);
        if (!u.is_fullrangecolor)
            yuv = (yuv - vec3(16.0, 128.0, 128.0) / 255.0) / (vec3(219.0, 224.0, 224.0) / 255.0);
        else
            yuv.yz -= 0.5;
        if (u.is_bt709)
            yuv = vec3(yuv.x + 0.101 * yuv.y + 0.196 * yuv.z, 0.99 * yuv.y - 0.11 * yuv.z,
                       -0.072 * yuv.y + 0.983 * yuv.z);
    }
    float w = fade_factor(p);
    vec3 alpha = u.color_correction_alpha;
    vec3 beta = u.color_correction_beta;
    int mode = u.color_correction_mode;
    if (mode == 1) {
        yuv.x = exp(alpha.x * log(clamp(yuv.x, 1.0 / 255.0, 1.0)) + beta.x);
        yuv.yz = alpha.yz * yuv.yz + beta.yz;
    }
    vec3 rgb = clamp(vec3(yuv.x + 1.4 * yuv.z, yuv.x - 0.343 * yuv.y - 0.711 * yuv.z, yuv.x + 1.765 * yuv.y),
                     0.0, 1.0);
    if (mode == 2) {
        vec3 g = clamp(exp(alpha * log(clamp(srgb_decode(rgb), 1.0 / 255.0, 1.0)) + beta), 0.0, 1.0);
        rgb = srgb_encode(g);
    } else if (mode == 3) {
        rgb = alpha * rgb + beta;
    } else if (mode == 4) {
        rgb = vec3(u.r_lookup[int(lookup_index(rgb.r))], u.g_lookup[int(lookup_index(rgb.g))],
                   u.b_lookup[int(lookup_index(rgb.b))]) /
              255.0;
    } else if (mode == 5) {
        rgb = xyz_to_rgb(lab_to_xyz(alpha * xyz_to_lab(rgb_to_xyz(rgb)) + beta));
    } else if (mode == 6) {
        rgb = srgb_encode(xyz_to_rgb(oklab_to_xyz(alpha * xyz_to_oklab(rgb_to_xyz(srgb_decode(rgb))) + beta)));
    }
    return vec4(clamp(rgb, 0.0, 1.0), 1.0) * w;
}

vec4 smoothed(vec2 p) {
    vec2 dx = 0.5 * dFdx(p);
    vec2 dy = 0.5 * dFdy(p);
    vec4 sum = vec4(0.0);
    float z = 0.0;
    vec4 centre = value(p);
    if (centre.a >= 0.0) {
        sum += 16.0 * centre;
        z += 16.0;
    }
    vec2 offsets[4] = vec2[4](-dy, -dx, dx, dy);
    for (int i = 0; i < 4; ++i) {
        vec4 sample_value = value(p + offsets[i]);
        if (sample_value.a >= 0.0) {
            sum += 4.0 * sample_value;
            z += 4.0;
        }
    }
    if (z == 0.0)
        return vec4(0.0);
    vec4 c = sum / z;
    float a_s = c.a;
    float a_o = fade_factor(p);
    if (a_s > 0.0)
        c.rgb *= a_o / a_s;
    c.a = a_o;
    return c;
}

float mask(vec2 p) {
    if (!u.use_mask)
        return 1.0;
    return texture(mask_texture, project(u.mask_post_transform, distort(p))).r;
}

float feather_alpha(vec2 q, float f) {
    if (f <= 0.0)
        return 1.0;
    return smoothstep(0.0, f, q.x) * smoothstep(0.0, f, q.y) * (1.0 - smoothstep(1.0 - f, 1.0, q.x)) *
           (1.0 - smoothstep(1.0 - f, 1.0, q.y));
}

void main() {
    vec2 p = rectified;
    vec2 q = distort(p);
    vec2 s = project(u.texture_post_transform, q);
    if (outside_region(s))
        discard;
    vec4 c = u.do_smooth ? smoothed(p) : value(p);
    c.a = max(c.a, 0.0);
    c *= u.fade * mask(p);
    c.a *= feather_alpha(q, u.feather);
    out_color = c;
}
