#version 450

layout(binding = 2) uniform sampler2D picture;

layout(location = 0) in vec2 texcoord;
layout(location = 0) out vec4 result;

void main() {
    result = texture(picture, texcoord);
}
