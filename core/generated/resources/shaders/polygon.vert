#version 450

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 transform;
} vert_ubo;

layout(location = 0) in vec2 position;

void main() {
    gl_Position = vert_ubo.transform * vec4(position, 0.0, 1.0);
}
