#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    float opacity;
    float fade;
    bool is_bgr;
} frag_ubo;

layout(set = 0, binding = 2) uniform sampler2D image;

layout(location = 0) in vec2 frag_texcoord;

layout(location = 0) out vec4 frag_color;

void main() {
    vec4 c = texture(image, frag_texcoord);
    // Chosen by arithmetic: a branch on a uniform makes the software driver compile again.
    c = mix(c.bgra, c, float(frag_ubo.is_bgr));
    c *= frag_ubo.fade;
    c.a *= frag_ubo.opacity;
    frag_color = c;
}
