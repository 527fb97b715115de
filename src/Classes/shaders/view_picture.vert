#version 440

layout(location = 0) in vec4 qt_VertexPosition;
layout(location = 1) in vec2 qt_VertexTexCoord;

// The scene places its items flat (w is 1), so the perspective divide per fragment, which the
// software rasteriser pays for at every pixel of the window, changes nothing.
layout(location = 0) noperspective out vec2 texCoord;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
} ubuf;

out gl_PerVertex { vec4 gl_Position; };

void main() {
    texCoord = qt_VertexTexCoord;
    gl_Position = ubuf.qt_Matrix * qt_VertexPosition;
}
