#version 440

layout(location = 0) in vec4 qt_VertexPosition;
layout(location = 1) in vec2 qt_VertexTexCoord;

// The software driver copies a textured rectangle straight into the window, without running the
// shader per pixel, only where the coordinate is read from an input's components and
// interpolated with perspective: hence a whole vec4 of which the fragment takes xy.
layout(location = 0) out vec4 texCoord;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
} ubuf;

out gl_PerVertex { vec4 gl_Position; };

void main() {
    texCoord = vec4(qt_VertexTexCoord, 0.0, 1.0);
    gl_Position = ubuf.qt_Matrix * qt_VertexPosition;
}
