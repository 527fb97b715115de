#version 450

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 transform;
} vert_ubo;

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec4 color;

layout(location = 0) out vec2 frag_texcoord;
layout(location = 1) out vec4 frag_vertex_color;

void main() {
    vec4 clip = vert_ubo.transform * vec4(position, 0.0, 1.0);
    gl_Position = vec4(clip.x, -clip.y, clip.z, clip.w);
    frag_texcoord = texcoord;
    frag_vertex_color = color;
}
