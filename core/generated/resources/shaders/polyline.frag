#version 450
#extension GL_GOOGLE_include_directive : require

#include "flat_shape_edges.glsl"

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec2 feather;
    vec4 color;
    float the_length;
} frag_ubo;

layout(location = 0) in vec2 frag_shape;
layout(location = 1) in float frag_width;
layout(location = 2) in vec4 frag_in_color;

layout(location = 0) out vec4 frag_color;

void main() {
    float across = 1.0 - soft_step(frag_width - frag_ubo.feather.y, frag_width, abs(frag_shape.y));
    float along = 1.0 - soft_step(frag_ubo.the_length - frag_ubo.feather.x, frag_ubo.the_length, frag_shape.x);
    vec4 color = frag_ubo.color * frag_in_color;
    frag_color = vec4(color.rgb, color.a * across * along);
}
