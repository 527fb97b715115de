#version 450

layout(set = 0, binding = 1) uniform lens_distortion_fragment_uniforms_t {
    float k1;
    float k2;
    float aspect;
    float scaling;
    bool do_smooth;
    vec2 relative_texture_size;
} fragment_uniforms;

layout(set = 0, binding = 2) uniform sampler2D rgb_texture;

layout(location = 0) in vec2 frag_texcoord;

layout(location = 0) out vec4 out_color;

// The used part of the buffer only: beyond it nothing was drawn.
vec4 read(vec2 q) {
    vec2 t = q * fragment_uniforms.relative_texture_size;
    if (any(lessThan(t, vec2(0.0))) || any(greaterThan(t, vec2(1.0))))
        return vec4(0.0);
    return texture(rgb_texture, t);
}

void main() {
    vec2 r = frag_texcoord - vec2(0.5);
    float a = fragment_uniforms.aspect;
    float rho2 = ((r.x * a) * (r.x * a) + r.y * r.y) * 4.0 / (a * a + 1.0);
    float f = 1.0 + fragment_uniforms.k1 * rho2 + fragment_uniforms.k2 * rho2 * rho2;
    vec2 source = vec2(0.5) + r * (fragment_uniforms.scaling * f);
    if (fragment_uniforms.do_smooth) {
        vec2 dx = 0.5 * dFdx(source);
        vec2 dy = 0.5 * dFdy(source);
        out_color = (16.0 * read(source) + 4.0 * (read(source + dy) + read(source - dy) + read(source + dx) +
                                                  read(source - dx))) / 32.0;
    } else {
        out_color = read(source);
    }
}
