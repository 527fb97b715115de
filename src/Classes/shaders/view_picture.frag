#version 440

// The view's picture at full opacity: drawn without blending, so its alpha (below 1 where the
// view blended overlays in) lets nothing beneath show through.

layout(location = 0) in vec4 texCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D picture;

void main() {
    fragColor = texture(picture, texCoord.xy);
}
