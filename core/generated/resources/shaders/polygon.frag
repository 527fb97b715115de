#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
} frag_ubo;

layout(location = 0) out vec4 frag_color;

void main() {
    frag_color = frag_ubo.color;
}
