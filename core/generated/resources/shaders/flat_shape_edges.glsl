// Selections here are arithmetic rather than branches: the software driver recompiles a shader
// for every new value of a uniform that decides a branch, which is every shape.

// smoothstep that is a plain step when the soft edge has no width (smoothstep is undefined then).
float soft_step(float edge0, float edge1, float x) {
    float width = edge1 - edge0;
    float t = clamp((x - edge0) / max(width, 1e-30), 0.0, 1.0);
    return mix(step(edge1, x), t * t * (3.0 - 2.0 * t), float(width > 0.0));
}

// Signed distance to the triangle's outline, negative inside; a triangle without area covers
// nothing.
float triangle_distance(vec2 p, vec2 a, vec2 b, vec2 c) {
    vec2 e0 = b - a, e1 = c - b, e2 = a - c;
    float area = e0.x * e2.y - e0.y * e2.x;
    vec2 d0 = p - a - e0 * clamp(dot(p - a, e0) / max(dot(e0, e0), 1e-30), 0.0, 1.0);
    vec2 d1 = p - b - e1 * clamp(dot(p - b, e1) / max(dot(e1, e1), 1e-30), 0.0, 1.0);
    vec2 d2 = p - c - e2 * clamp(dot(p - c, e2) / max(dot(e2, e2), 1e-30), 0.0, 1.0);
    float s = sign(-area);
    float c0 = s * (e0.x * (p - a).y - e0.y * (p - a).x);
    float c1 = s * (e1.x * (p - b).y - e1.y * (p - b).x);
    float c2 = s * (e2.x * (p - c).y - e2.y * (p - c).x);
    float dist = sqrt(min(min(dot(d0, d0), dot(d1, d1)), dot(d2, d2)));
    float inside = float(c0 >= 0.0 && c1 >= 0.0 && c2 >= 0.0);
    return mix(dist * (1.0 - 2.0 * inside), 1e30, float(area == 0.0));
}
