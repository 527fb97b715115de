#version 450
#extension GL_GOOGLE_include_directive : require

#include "flat_shape_edges.glsl"

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
    vec2 triangle_corner0;
    vec2 triangle_corner1;
    vec2 triangle_corner2;
    vec2 box_center;
    vec2 box_size;
    float box_corner_radius;
    float feather;
    uint have_triangle;
} frag_ubo;

layout(location = 0) in vec2 frag_shape;

layout(location = 0) out vec4 frag_color;

void main() {
    float radius = frag_ubo.box_corner_radius;
    vec2 q = abs(frag_shape - frag_ubo.box_center) - 0.5 * frag_ubo.box_size + radius;
    float d = min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - radius;
    float pointer = triangle_distance(frag_shape, frag_ubo.triangle_corner0, frag_ubo.triangle_corner1,
                                      frag_ubo.triangle_corner2);
    d = mix(d, min(d, pointer), float(frag_ubo.have_triangle != 0u));
    frag_color = vec4(frag_ubo.color.rgb, frag_ubo.color.a * soft_step(-frag_ubo.feather, 0.0, -d));
}
