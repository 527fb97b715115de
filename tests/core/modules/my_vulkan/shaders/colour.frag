#version 450

layout(location = 0) in vec4 fragment_colour;

layout(binding = 1) uniform fragment_uniforms_t {
    vec4 tint;
} uniforms;

layout(location = 0) out vec4 result;

void main() {
    result = fragment_colour * uniforms.tint;
}
