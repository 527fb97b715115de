#version 450

layout(set = 0, binding = 1) uniform background_fill_fragment_uniforms_t {
    vec4 color;
} fragment_uniforms;

layout(location = 0) out vec4 out_color;

void main() {
    out_color = fragment_uniforms.color;
}
