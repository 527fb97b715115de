// Sampling a camera's stream: its planes as YCbCr, the colour calibration, mask and feather.

layout(set = 0, binding = 2) uniform sampler2D luminance_texture;
layout(set = 0, binding = 3) uniform sampler2D chrominance_texture;
layout(set = 0, binding = 4) uniform sampler2D chrominance_texture2;
layout(set = 0, binding = 5) uniform sampler2D mask_texture;
// The colour calibration's table: the lookup mode's entries; where a shader samples the curves,
// those of the log modes (a row per curve) and the Lab mode's lattice.
layout(set = 0, binding = 6) uniform sampler2D colour_table;

// The frame layout, correction mode and mask switch; a shader may fix them before including this.
#ifndef frame_layout
#define frame_layout u.video_texture_mode
#endif
#ifndef correction_mode
#define correction_mode u.color_correction_mode
#endif
#ifndef masked
#define masked u.use_mask
#endif
#ifndef tabled_curves
#define tabled_curves false
#endif

// The planes' values at s as fetched: RGB, or luma and the two chroma values.
vec3 planes_at(vec2 s) {
    if (frame_layout == 0)
        return texture(luminance_texture, s).rgb;
    float y = texture(luminance_texture, s).r;
    vec2 uv = frame_layout == 1 ? texture(chrominance_texture, s).rg
                                : vec2(texture(chrominance_texture, s).r, texture(chrominance_texture2, s).r);
    return vec3(y, uv);
}

// YCbCr of the planes' values; affine in them, so a weighted mean of fetched values converts to the
// same mean of their YCbCr.
vec3 yuv_of(vec3 planes) {
    vec3 yuv;
    if (frame_layout == 0) {
        vec3 rgb = planes;
        float y = 0.298 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
        yuv = vec3(y, 0.567 * (rgb.b - y), 0.714 * (rgb.r - y));
    } else {
        yuv = planes;
        if (!u.is_fullrangecolor)
            yuv = (yuv - vec3(16.0, 128.0, 128.0) / 255.0) / (vec3(219.0, 224.0, 224.0) / 255.0);
        else
            yuv.yz -= 0.5;
        if (u.is_bt709)
            yuv = vec3(yuv.x + 0.101 * yuv.y + 0.196 * yuv.z, 0.99 * yuv.y - 0.11 * yuv.z,
                       -0.072 * yuv.y + 0.983 * yuv.z);
    }
    return yuv;
}

vec3 yuv_at(vec2 s) {
    return yuv_of(planes_at(s));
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

// A row of the table per channel.
vec3 lookup(vec3 rgb) {
    return vec3(texelFetch(colour_table, ivec2(lookup_index(rgb.r), 0), 0).r,
                texelFetch(colour_table, ivec2(lookup_index(rgb.g), 1), 0).r,
                texelFetch(colour_table, ivec2(lookup_index(rgb.b), 2), 0).r);
}

// The steps of the tabled curves and of the lattice's sides, as the tables are built.
const float channel_table_steps = 4096.0;
const float lattice_steps = 33.0;

// A tabled curve (a row of the table) at c in 0..1, between its two nearest steps: two fetches,
// which the software rasteriser gathers, where it would filter texel by texel.
float curve_at(float c, int row) {
    float at = clamp(c, 0.0, 1.0) * (channel_table_steps - 1.0);
    int i = min(int(at), int(channel_table_steps) - 2);
    return mix(texelFetch(colour_table, ivec2(i, row), 0).r, texelFetch(colour_table, ivec2(i + 1, row), 0).r,
               at - float(i));
}

// The lattice's linear RGB at rgb in 0..1: bilinear within the two nearest slices of blue, mixed.
vec3 lattice_at(vec3 rgb) {
    vec3 c = clamp(rgb, 0.0, 1.0) * (lattice_steps - 1.0);
    float slice = min(floor(c.b), lattice_steps - 2.0);
    vec2 at = (vec2(c.r + slice * lattice_steps, c.g) + 0.5) /
              vec2(lattice_steps * lattice_steps, lattice_steps);
    vec3 low = textureLod(colour_table, at, 0.0).rgb;
    vec3 high = textureLod(colour_table, at + vec2(1.0 / lattice_steps, 0.0), 0.0).rgb;
    return mix(low, high, c.b - slice);
}

// RGB of YCbCr through the colour calibration, clamped.
vec3 corrected(vec3 yuv) {
    vec3 alpha = u.color_correction_alpha;
    vec3 beta = u.color_correction_beta;
    int mode = correction_mode;
    if (mode == 1) {
        if (tabled_curves)
            yuv.x = curve_at(yuv.x, 0);
        else
            yuv.x = exp(alpha.x * log(clamp(yuv.x, 1.0 / 255.0, 1.0)) + beta.x);
        yuv.yz = alpha.yz * yuv.yz + beta.yz;
    }
    vec3 rgb = clamp(vec3(yuv.x + 1.4 * yuv.z, yuv.x - 0.343 * yuv.y - 0.711 * yuv.z, yuv.x + 1.765 * yuv.y),
                     0.0, 1.0);
    if (mode == 2 && tabled_curves) {
        rgb = vec3(curve_at(rgb.r, 0), curve_at(rgb.g, 1), curve_at(rgb.b, 2));
    } else if (mode == 2) {
        vec3 g = clamp(exp(alpha * log(clamp(srgb_decode(rgb), 1.0 / 255.0, 1.0)) + beta), 0.0, 1.0);
        rgb = srgb_encode(g);
    } else if (mode == 3) {
        rgb = alpha * rgb + beta;
    } else if (mode == 4) {
        rgb = lookup(rgb);
    } else if (mode == 5 && tabled_curves) {
        rgb = srgb_encode(lattice_at(rgb));
    } else if (mode == 5) {
        rgb = xyz_to_rgb(lab_to_xyz(alpha * xyz_to_lab(rgb_to_xyz(rgb)) + beta));
    } else if (mode == 6) {
        rgb = srgb_encode(xyz_to_rgb(oklab_to_xyz(alpha * xyz_to_oklab(rgb_to_xyz(srgb_decode(rgb))) + beta)));
    }
    return clamp(rgb, 0.0, 1.0);
}

float mask_at(vec2 m) {
    return masked ? texture(mask_texture, m).r : 1.0;
}

float feather_alpha(vec2 q, float f) {
    if (f <= 0.0)
        return 1.0;
    return smoothstep(0.0, f, q.x) * smoothstep(0.0, f, q.y) * (1.0 - smoothstep(1.0 - f, 1.0, q.x)) *
           (1.0 - smoothstep(1.0 - f, 1.0, q.y));
}
