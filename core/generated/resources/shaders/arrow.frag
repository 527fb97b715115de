#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec4 color;
    float arrow_width;
    float arrow_length;
    float head;
} frag_ubo;

layout(location = 0) in vec2 frag_shape;

layout(location = 0) out vec4 frag_color;

// The soft edge, in shape units.
const float edge = 0.005;

// Signed distance to the line through a and b, positive on the side away from `inside`. The
// side is chosen by arithmetic: the software driver recompiles a shader for every new value of a
// uniform that decides a branch.
float side_distance(vec2 p, vec2 a, vec2 b, vec2 inside) {
    vec2 n = normalize(vec2(b.y - a.y, a.x - b.x));
    n *= 1.0 - 2.0 * float(dot(inside - a, n) > 0.0);
    return dot(p - a, n);
}

void main() {
    float u = frag_shape.x;
    float v = frag_shape.y;
    float w = frag_ubo.arrow_width;
    float l = frag_ubo.arrow_length;
    float head = frag_ubo.head;
    float body = max(abs(v) - (0.5 * w - edge), max(edge - u, u - (l - head - edge)));
    vec2 a = vec2(l - head - edge, edge - w);
    vec2 b = vec2(l - edge, 0.0);
    vec2 c = vec2(l - head - edge, w - edge);
    vec2 centre = (a + b + c) / 3.0;
    vec2 p = vec2(u, v);
    float tip = max(side_distance(p, a, b, centre), max(side_distance(p, b, c, centre), side_distance(p, c, a, centre)));
    float d = min(body, tip);
    frag_color = vec4(frag_ubo.color.rgb, frag_ubo.color.a * max(0.0, 1.0 - max(0.0, d) / edge));
}
