/*
 * Turns the unit direction a quarter clockwise: direction (1, 0) at width 0.5 gives (0, -0.5).
 */
#include "arrow_data.hpp"

#include <glm/geometric.hpp>

namespace korvane::shapes {

glm::vec2 ArrowData::extrusion() const {
    const glm::vec2 d = glm::vec2(to) - glm::vec2(from);
    const float length = glm::length(d);
    return glm::vec2(d.y / length, -d.x / length) * width;
}

} // namespace korvane::shapes
