#version 450

layout(set = 0, binding = 0) uniform vert_ubo_t {
    mat4 transform;
    vec3 camera_position;
} vert_ubo;

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;

layout(location = 0) out vec3 frag_normal;
layout(location = 1) out vec3 frag_eye;

void main() {
    vec4 clip = vert_ubo.transform * vec4(position, 1.0);
    gl_Position = vec4(clip.x, -clip.y, clip.z, clip.w);
    frag_normal = normal;
    frag_eye = normalize(position - vert_ubo.camera_position);
}
