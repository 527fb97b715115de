#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
    int fill_style;
} frag_ubo;

layout(location = 0) in vec2 frag_shape;

layout(location = 0) out vec4 frag_color;

void main() {
    // Arithmetic, not branches: see flat_shape_edges.glsl.
    float k = float(frag_ubo.fill_style == 1) +
              float(frag_ubo.fill_style == 2) * max(0.0, sin(16.0 * 3.14159 * (frag_shape.x + frag_shape.y)));
    frag_color = vec4(frag_ubo.color.rgb, frag_ubo.color.a * k);
}
