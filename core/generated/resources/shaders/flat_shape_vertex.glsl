// Where a flat shape's vertex lands: every flat shape at depth 0.5, with clip y pointing up.
vec4 flat_shape_position(mat4 transform, vec2 position, float z0) {
    vec4 clip = transform * vec4(position, z0, 1.0);
    return vec4(clip.x, -clip.y, 0.5 * clip.w, clip.w);
}
