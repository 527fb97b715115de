#version 450

layout(set = 0, binding = 0) uniform background_fill_vertex_uniforms_t {
    uint foo;
} vertex_uniforms;

layout(location = 0) in vec2 position;

void main() {
    gl_Position = vec4(position.x, -position.y, 0.5, 1.0);
}
