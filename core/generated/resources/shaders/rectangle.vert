#version 450
#extension GL_GOOGLE_include_directive : require

#include "flat_shape_vertex.glsl"

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 transform;
} vert_ubo;

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 shape;

layout(location = 0) out vec2 frag_shape;

void main() {
    gl_Position = flat_shape_position(vert_ubo.transform, position, 1.0);
    frag_shape = shape;
}
