#version 450

layout(set = 0, binding = 0) uniform lens_distortion_vertex_uniforms_t {
    bool flipped;
} vertex_uniforms;

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;

layout(location = 0) out vec2 frag_texcoord;

void main() {
    gl_Position = vec4(position.x, vertex_uniforms.flipped ? position.y : -position.y, 0.0, 1.0);
    frag_texcoord = texcoord;
}
