#version 450
#extension GL_GOOGLE_include_directive : require

#include "flat_shape_vertex.glsl"

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 transform;
} vert_ubo;

layout(location = 0) in vec2 center_position;
layout(location = 1) in vec2 extrusion;
layout(location = 2) in vec2 shape;
layout(location = 3) in vec4 color;

layout(location = 0) out vec2 frag_shape;
layout(location = 1) out float frag_width;
layout(location = 2) out vec4 frag_in_color;

void main() {
    gl_Position = flat_shape_position(vert_ubo.transform, center_position + extrusion, 1.0);
    frag_shape = shape;
    frag_width = length(extrusion);
    frag_in_color = color;
}
