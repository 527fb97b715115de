#pragma once

// Where the backend puts the text it lays out itself: a label's box and text around its anchor,
// a distance text flat on the field beside its line, and the initials of a tracked item's name.
// Pure functions over the anchor, the viewport size and the font's measures.

#include <optional>
#include <string>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "renderer/font/distance_field_font.hpp"
#include "renderer/shapes/box.hpp"
#include "transforms/coordinates.hpp"

namespace korvane {

struct label_layout_t {
    // The anchor and the box centre in normalised viewport coordinates.
    glm::vec2 anchor{0.0f};
    glm::vec2 center{0.0f};
    glm::mat4 box_matrix{1.0f};
    glm::mat4 text_matrix{1.0f};
    shapes::Box box;
};

// `clip_anchor` is the anchor through its space's drawing matrix. Nothing when the anchor lies
// behind the virtual camera (it would show mirrored) or the text has no glyph.
std::optional<label_layout_t> layout_label(const glm::vec4& clip_anchor, glm::vec2 viewport_size,
                                           const DistanceFieldFont::box_t& text_box, float line_height,
                                           glm::vec2 offset, const glm::vec3& color, float scale);

struct distance_label_layout_t {
    // In field metres: the text's origin, along the line from its left end, and to its left.
    glm::vec2 origin{0.0f};
    glm::vec2 along{0.0f};
    glm::vec2 left{0.0f};
    // Metres per font pixel.
    float metres_per_pixel = 0;

    // A glyph point in font pixels on the field.
    coordinates::Field place(float x, float y) const;
};

// The ends with their viewport x; nothing when the line is too short for the text (or has no
// length) or the text has no width.
std::optional<distance_label_layout_t> layout_distance_label(coordinates::Field a, float a_viewport_x,
                                                             coordinates::Field b, float b_viewport_x,
                                                             glm::vec2 text_size, float ascender);

// The first character (code point) of every piece between spaces and hyphens.
std::string initials(std::string_view label);

} // namespace korvane
