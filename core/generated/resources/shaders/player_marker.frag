#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    float phase;
    vec2 viewport_center;
    vec4 primary_color;
    vec4 secondary_color;
    float cutout;
} frag_ubo;

layout(location = 0) in vec2 frag_shape;
layout(location = 1) in vec4 vp_pos;

layout(location = 0) out vec4 frag_color;

const float pi = 3.14159265358979;

void main() {
    float r = length(frag_shape);
    float t = smoothstep(0.4, 0.6, r) - smoothstep(0.8, 1.0, r);
    float angle = atan(frag_shape.y, frag_shape.x) + pi;
    float start = mod(frag_ubo.phase, 1.0) * 2.0 * pi;
    float width = 0.5 * pi;
    // Arithmetic, not branches: the software driver recompiles a shader for every new value of a
    // uniform that decides a branch.
    float wraps = float(start + width >= 2.0 * pi);
    float in_sector = mix(float(angle >= start && angle <= start + width),
                          float(angle > start || angle < width - (2.0 * pi - start)), wraps);
    float m = in_sector * (mod(angle - start + pi, 2.0 * pi) - pi) / width;
    vec2 towards = vp_pos.xy / vp_pos.w - frag_ubo.viewport_center;
    float up = towards.y / max(length(towards), 1e-30);
    t *= 1.0 - float(up > 1.0 - 0.48 * frag_ubo.cutout);
    frag_color = vec4(mix(frag_ubo.primary_color, frag_ubo.secondary_color, m).rgb, 0.5 * t);
}
