#pragma once

#include "transforms/coordinates.hpp"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace korvane::shapes {

// A flat arrow on the field, drawn in model space.
struct ArrowData {
    ArrowData(const coordinates::Field& from, const coordinates::Field& to, const glm::vec4& color)
        : from(from), to(to), color(color) {}

    // The sideways offset to the arrow's right, width long. Not finite for a zero-length arrow.
    glm::vec2 extrusion() const;

    coordinates::Field from;
    coordinates::Field to;
    glm::vec4 color;
    // Metres: half the width of the quad, and the length of the head at most.
    float width = 0.5f;
    float head = 1.0f;
};

} // namespace korvane::shapes
