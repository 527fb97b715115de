#version 450
#extension GL_GOOGLE_include_directive : require

#include "flat_shape_edges.glsl"

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
    int fill_style;
    float line_width;
    float start_angle;
    float end_angle;
    vec2 from;
    vec2 to;
    float feather;
} frag_ubo;

layout(location = 0) in vec2 frag_pos;

layout(location = 0) out vec4 frag_color;

void main() {
    vec2 rim = frag_ubo.to - frag_ubo.from;
    vec2 p = frag_pos - frag_ubo.from;
    float r = length(rim);
    float d = length(p) - r;
    vec4 stroke = frag_ubo.color;
    float k = float(frag_ubo.fill_style == 1) +
              float(frag_ubo.fill_style == 2) * max(0.0, sin(16.0 * 3.14159 * dot(p, rim) / (r * r)));
    vec4 fill = vec4(stroke.rgb, stroke.a * k);
    float e = abs(d) - (0.5 * frag_ubo.line_width - frag_ubo.feather);
    float fade = 1.0 - soft_step(0.0, frag_ubo.feather, e);
    vec4 ring = mix(vec4(stroke.rgb, stroke.a * fade), mix(fill, stroke, fade), float(d < 0.0));
    vec4 color = mix(ring, stroke, float(e < 0.0));
    float angle = atan(rim.x * p.y - rim.y * p.x, dot(rim, p));
    frag_color = color * float(angle >= frag_ubo.start_angle && angle <= frag_ubo.end_angle);
}
