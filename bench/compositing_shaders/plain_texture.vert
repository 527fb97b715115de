#version 450

layout(set = 0, binding = 0) uniform plain_vertex_uniforms_t {
    vec4 unused;
} vertex_uniforms;

layout(location = 0) in vec2 position;
layout(location = 0) out vec2 uv;

void main() {
    gl_Position = vec4(2.0 * position - 1.0, 0.5, 1.0);
    uv = position;
}
