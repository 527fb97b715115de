/*
 * Turns an anchor, or the two ends of a line, into a placement for text measured in font pixels.
 * Labels are laid out in normalised viewport coordinates, where one aspect correction serves both
 * box and text. Distance texts are laid out in field metres, and the stored origin and axes then
 * map single glyph points. Input that would divide by zero or show mirrored yields no layout.
 */
#include "renderer/label_layout.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace korvane {

namespace {

float sign(float v) {
    return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
}

// A line of text is this high in normalised units before the aspect correction.
constexpr float line_units = 0.05f;
// A distance text at least covers this many metres per font pixel of its width.
constexpr float shortest_line_per_pixel = 0.05f;
constexpr float distance_text_side = 0.8f;

} // namespace

std::optional<label_layout_t> layout_label(const glm::vec4& clip_anchor, glm::vec2 viewport_size,
                                           const DistanceFieldFont::box_t& text_box, float line_height,
                                           glm::vec2 offset, const glm::vec3& color, float scale) {
    if (!(clip_anchor.w > 0) || !(text_box.size.x > 0) || !(text_box.size.y > 0) || !(line_height > 0))
        return std::nullopt;
    label_layout_t out;
    out.anchor = glm::vec2(clip_anchor) / clip_anchor.w;
    const float aspect = viewport_size.x / viewport_size.y;
    // Shrinks the longer viewport axis so that units look square: 1600 by 800 gives (0.5, 1).
    const glm::vec2 s(1.0f / std::max(aspect, 1.0f), 1.0f / std::max(1.0f / aspect, 1.0f));
    const float k = line_units / line_height;
    const float w = text_box.size.x;
    const float h = text_box.size.y;
    // Only the dominant axis is lengthened, ties going to y; a zero offset stays zero, which
    // centres the box on the anchor.
    if (std::abs(offset.x) > std::abs(offset.y))
        offset.x += sign(offset.x) * (w / 2) * s.x * k;
    else
        offset.y += sign(offset.y) * (h / 2) * s.y * k;
    out.center = out.anchor + s * offset;

    out.box_matrix =
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(out.center, 0.0f)), glm::vec3(s, 1.0f));
    // Applied from the right: glyph points are centred, scaled by k, then taken through
    // box_matrix. in_box repeats the first two steps, so box and text stay aligned.
    out.text_matrix =
        glm::translate(glm::scale(out.box_matrix, glm::vec3(k, k, 1.0f)), glm::vec3(-w / 2, -h / 2, 0.0f));
    const auto in_box = [&](glm::vec2 p) { return k * (p - glm::vec2(w / 2, h / 2)); };
    const glm::vec2 margin(0.01f, 0.01f);
    out.box.min = in_box(text_box.min) - margin;
    out.box.max = in_box(text_box.min + text_box.size) + margin;
    out.box.corner_radius = 0.01f;
    out.box.color = glm::vec4(0.7f * color, 0.8f);
    // Dividing by s cancels the scale in box_matrix, so at scale 1 the tip lands on the anchor.
    out.box.pointer_tip = (out.anchor - out.center) * scale / s;
    out.box.has_pointer = true;
    out.box.pointer_width = 0.05f;
    out.box.narrow_pointer = true;
    out.box.feather = 0.003f;
    return out;
}

coordinates::Field distance_label_layout_t::place(float x, float y) const {
    return coordinates::Field(origin + metres_per_pixel * (x * along + (y - distance_text_side) * left));
}

std::optional<distance_label_layout_t> layout_distance_label(coordinates::Field a, float a_viewport_x,
                                                             coordinates::Field b, float b_viewport_x,
                                                             glm::vec2 text_size, float ascender) {
    // Starting at the end with the smaller viewport x makes the text run left to right on screen.
    const glm::vec2 start = a_viewport_x > b_viewport_x ? b : a;
    const glm::vec2 end = a_viewport_x > b_viewport_x ? a : b;
    const glm::vec2 d = end - start;
    const float length = glm::length(d);
    const float w = text_size.x;
    if (!(w > 0) || !(length > 0) || !(ascender > 0) || length / w < shortest_line_per_pixel)
        return std::nullopt;
    distance_label_layout_t out;
    out.along = d / length;
    out.left = glm::vec2(-out.along.y, out.along.x);
    // The text would span the whole line but for the clamp. Length 10, width 100 and ascender 40
    // give 4, clamped to 2: 0.05 metres per pixel, half the line covered, so the origin starts a
    // quarter of the way along.
    const float height = std::clamp(length * ascender / w, 0.5f, 2.0f);
    out.metres_per_pixel = height / ascender;
    const float covered = out.metres_per_pixel * w / length;
    out.origin = start + ((1 - covered) / 2) * d + distance_text_side * out.left;
    return out;
}

std::string initials(std::string_view label) {
    std::string out;
    bool at_start = true;
    bool in_first = false;
    for (const char c : label) {
        // UTF-8 continuation bytes are kept only directly after a piece's first byte, so a
        // multi-byte initial stays whole: "north-öst end" gives "nöe".
        const bool continuation = (static_cast<unsigned char>(c) & 0xc0) == 0x80;
        if (c == ' ' || c == '-') {
            at_start = true;
            in_first = false;
        } else if (at_start) {
            out += c;
            at_start = false;
            in_first = true;
        } else if (in_first && continuation) {
            out += c;
        } else {
            in_first = false;
        }
    }
    return out;
}

} // namespace korvane
