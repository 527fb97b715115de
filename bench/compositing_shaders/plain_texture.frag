#version 450

layout(set = 0, binding = 1) uniform plain_fragment_uniforms_t {
    vec4 unused;
} fragment_uniforms;

layout(set = 0, binding = 2) uniform sampler2D frame;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() {
    color = texture(frame, uv);
}
