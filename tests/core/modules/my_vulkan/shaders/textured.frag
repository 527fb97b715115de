#version 450

layout(binding = 2) uniform sampler2D picture;

layout(location = 0) in vec2 texcoord;
layout(location = 0) out vec4 result;

// One texel per pixel, read without filtering: the picture shows exactly what was uploaded.
void main() {
    result = texelFetch(picture, ivec2(gl_FragCoord.xy), 0);
}
