#version 450

layout(set = 0, binding = 1) uniform frag_ubo_t {
    vec3 light_direction;
    vec3 ambient_color;
    vec3 diffuse_color;
    vec3 specular_color;
    float shininess;
    float opacity;
} frag_ubo;

layout(location = 0) in vec3 frag_normal;
layout(location = 1) in vec3 frag_eye;

layout(location = 0) out vec4 frag_color;

void main() {
    vec3 n = normalize(frag_normal);
    vec3 e = normalize(frag_eye);
    vec3 l = normalize(frag_ubo.light_direction);
    float k = -dot(n, l);
    vec3 r = normalize(reflect(-l, n));
    float specular = pow(max(0.0, dot(e, r)), 0.3 * frag_ubo.shininess);
    // Faces turned away from the light get the ambient term alone.
    float lit = float(k > 0.0);
    vec3 result = frag_ubo.ambient_color + lit * (k * frag_ubo.diffuse_color + specular * frag_ubo.specular_color);
    frag_color = vec4(min(result, vec3(1.0)), frag_ubo.opacity);
}
