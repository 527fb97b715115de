#version 440

// The view's picture under an opacity below 1, blended over what lies beneath.

layout(location = 0) in vec4 texCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
} ubuf;

layout(binding = 1) uniform sampler2D picture;

void main() {
    fragColor = texture(picture, texCoord.xy) * ubuf.qt_Opacity;
}
