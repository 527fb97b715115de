#version 450
#extension GL_GOOGLE_include_directive : require

// Camera video on a fine mesh, for devices without cull distances: every cell is drawn.

#include "video_texture_mesh_vertex.glsl"

void main() {
    place_vertex();
}
