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

void main() {
    place_vertex();
    vec2 s = stream;
    vec4 rect = u.texture_clip_rect;
    gl_CullDistance[0] = s.x - rect.x + region_margin;
    gl_CullDistance[1] = rect.x + rect.z - s.x + region_margin;
    gl_CullDistance[2] = s.y - rect.y + region_margin;
    gl_CullDistance[3] = rect.y + rect.w - s.y + region_margin;
    // Where an edge's weight is zero its ramp is negative.
    vec4 beyond = cull_weightless ? clip_ramp : vec4(1.0);
    gl_CullDistance[4] = beyond.x;
    gl_CullDistance[5] = beyond.y;
    gl_CullDistance[6] = beyond.z;
    gl_CullDistance[7] = beyond.w;
}
