#version 450

layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;

layout(location = 0) out vec4 fragment_colour;

void main() {
    gl_Position = vec4(position, 1.0);
    fragment_colour = colour;
}
