// Placing a vertex of the fine mesh over a camera's rectified texture space: the clip surfaces,
// smooth across the picture, are evaluated here, per vertex, and interpolated.

layout(set = 0, binding = 0) uniform video_texture_vertex_uniforms_t {
    mat4 modelview;
} vertex_uniforms;

#include "video_texture_uniforms.glsl"

layout(location = 0) in vec2 position;

layout(location = 0) out vec2 rectified;
layout(location = 1) out vec4 clip_distance;

void place_vertex() {
    vec4 clip = vertex_uniforms.modelview * vec4(position, 1.0, 1.0);
    clip.y = -clip.y;
    // Depth (z/w + 20)/100 keeps every camera inside the depth range for the opaque variant.
    clip.z = ((clip.z / clip.w + 20.0) / 100.0) * clip.w;
    gl_Position = clip;
    rectified = position;
    clip_distance = clip_distances(position);
}
