#version 450
#extension GL_GOOGLE_include_directive : require

// Camera video on a fine mesh whose cells that cannot contribute are culled before they are
// rasterised: those wholly outside the stream's region and, where a fragment of weight zero adds
// nothing (blended compositing), those wholly beyond a clip surface.

out gl_PerVertex {
    vec4 gl_Position;
    float gl_CullDistance[8];
};

#include "video_texture_mesh_vertex.glsl"

layout(constant_id = 4) const bool cull_weightless = false;

// Beyond the region by more than the mesh's interpolation error, in stream texture units: the
// fragments in between are still tested exactly.
const float region_margin = 1.0 / 256.0;

// Where the edge's weight is zero, negative: the weight's ramp before clamping, or the side of the
// surface without crossfade; a surface that never clips, positive.
float weight_distance(float d, float w) {
    if (!cull_weightless || !u.do_clip || w == 0.0)
        return 1.0;
    return u.do_crossfade ? 0.5 + d / w : d / w;
}

void main() {
    place_vertex();
    vec2 s = project(u.texture_post_transform, distort(position));
    vec4 rect = u.texture_clip_rect;
    gl_CullDistance[0] = s.x - rect.x + region_margin;
    gl_CullDistance[1] = rect.x + rect.z - s.x + region_margin;
    gl_CullDistance[2] = s.y - rect.y + region_margin;
    gl_CullDistance[3] = rect.y + rect.w - s.y + region_margin;
    vec4 w = clip_widths();
    gl_CullDistance[4] = weight_distance(clip_distance.x, w.x);
    gl_CullDistance[5] = weight_distance(clip_distance.y, w.y);
    gl_CullDistance[6] = weight_distance(clip_distance.z, w.z);
    gl_CullDistance[7] = weight_distance(clip_distance.w, w.w);
}
