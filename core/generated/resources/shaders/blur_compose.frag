#version 450

layout(set = 0, binding = 1) uniform blur_compose_fragment_uniforms_t {
    float opacity;
    float fade;
} fragment_uniforms;

layout(input_attachment_index = 0, set = 0, binding = 2) uniform subpassInput scene;

layout(location = 0) out vec4 out_color;

void main() {
    vec4 colour = subpassLoad(scene) * fragment_uniforms.fade;
    colour.a *= fragment_uniforms.opacity;
    out_color = colour;
}
