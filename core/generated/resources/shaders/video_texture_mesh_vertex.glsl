// Placing a vertex of the fine mesh over a camera's rectified texture space: the clip surfaces,
// smooth across the picture, are evaluated here, per vertex, as their weights' ramps, and
// interpolated.

layout(set = 0, binding = 0) uniform video_texture_vertex_uniforms_t {
    mat4 modelview;
} vertex_uniforms;

#include "video_texture_uniforms.glsl"

layout(location = 0) in vec2 position;

layout(location = 0) out vec2 rectified;
layout(location = 1) out vec4 clip_ramp;
// The lens and the stream point, for the cells wholly inside the stream's region.
layout(location = 2) out vec2 lensed;
layout(location = 3) out vec2 stream;

// A clip surface's weight before it is clamped: 0.5 + d / w with crossfade, else d / w, whose sign
// decides; 1 for a surface that never clips. Linear in the distance, so it interpolates as well.
float ramp(float d, float w) {
    if (!u.do_clip || w == 0.0)
        return 1.0;
    return u.do_crossfade ? 0.5 + d / w : d / w;
}

void place_vertex() {
    vec4 clip = vertex_uniforms.modelview * vec4(position, 1.0, 1.0);
    clip.y = -clip.y;
    // Depth (z/w + 20)/100 keeps every camera inside the depth range for the opaque variant.
    clip.z = ((clip.z / clip.w + 20.0) / 100.0) * clip.w;
    gl_Position = clip;
    rectified = position;
    lensed = distort(position);
    stream = project(u.texture_post_transform, lensed);
    vec4 d = clip_distances(position);
    vec4 w = clip_widths();
    clip_ramp = vec4(ramp(d.x, w.x), ramp(d.y, w.y), ramp(d.z, w.z), ramp(d.w, w.w));
}
