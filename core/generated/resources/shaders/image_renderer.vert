#version 450

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 modelview;
} vert_ubo;

layout(location = 0) in vec2 vert_position;
layout(location = 1) in vec2 vert_texcoord;

layout(location = 0) out vec2 frag_texcoord;

void main() {
    vec4 clip = vert_ubo.modelview * vec4(vert_position, 1.0, 1.0);
    // Images lie at mid depth, whatever the matrix does with z.
    gl_Position = vec4(clip.x, -clip.y, 0.5 * clip.w, clip.w);
    frag_texcoord = vert_texcoord;
}
