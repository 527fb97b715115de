#pragma once

#include "transforms/coordinates.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <utility>

namespace korvane::shapes {

// Text in a box pinned to a point. The box is drawn in the colour darkened, the text white.
struct Label {
    Label(coordinates::coordinate_system_t coordinate_system, const glm::vec3& anchor, std::string text,
          const glm::vec2& offset, const glm::vec3& color)
        : coordinate_system(coordinate_system), anchor(anchor), text(std::move(text)), offset(offset),
          color(color) {}
    // A field point lies on the ground.
    Label(coordinates::coordinate_system_t coordinate_system, const coordinates::Field& anchor,
          std::string text, const glm::vec2& offset, const glm::vec3& color)
        : Label(coordinate_system, glm::vec3(anchor.x, anchor.y, 0.0f), std::move(text), offset, color) {}

    coordinates::coordinate_system_t coordinate_system;
    glm::vec3 anchor;
    std::string text;
    // Of the box from the anchor, in normalised viewport units.
    glm::vec2 offset;
    glm::vec3 color;
};

} // namespace korvane::shapes
