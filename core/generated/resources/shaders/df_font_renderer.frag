#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
} frag_ubo;

layout(set = 0, binding = 2) uniform sampler2D atlas;

layout(location = 0) in vec2 frag_texcoord;
layout(location = 1) in vec4 frag_vertex_color;

layout(location = 0) out vec4 frag_color;

void main() {
    // Distance 0.5 is the outline; the edge is as soft as d changes over a pixel or two.
    float d = texture(atlas, frag_texcoord).r;
    float w = max(fwidth(d), 1e-6);
    float coverage = clamp((d - (0.5 - w)) / (2.0 * w), 0.0, 1.0);
    coverage = coverage * coverage * (3.0 - 2.0 * coverage);
    vec4 colour = frag_vertex_color * frag_ubo.color;
    frag_color = vec4(colour.rgb, coverage * colour.a);
}
