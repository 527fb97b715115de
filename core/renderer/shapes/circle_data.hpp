#pragma once

#include "renderer/shapes/fill_style.hpp"
#include "transforms/coordinates.hpp"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace korvane::shapes {

// A circle or an arc; the radius is the distance from the centre to the rim point.
struct CircleData {
    CircleData(const glm::vec2& from, const glm::vec2& to, const glm::vec4& color, fill_style_t fill_style,
               coordinates::coordinate_system_t coordinate_system, float line_width)
        : fill_style(fill_style), coordinate_system(coordinate_system), from(from), to(to), color(color),
          line_width(line_width) {}

    fill_style_t fill_style;
    coordinates::coordinate_system_t coordinate_system;
    glm::vec2 from;
    glm::vec2 to;
    glm::vec4 color;
    float line_width;
    // Set again whenever the rim point moves; drawing does not read it.
    bool updated = true;
    // Degrees.
    float start_angle = -180;
    float end_angle = 180;
};

} // namespace korvane::shapes
