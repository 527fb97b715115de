/*
 * Describes the arc as functions of a parameter running from 0 at the start to 1 at the end.
 */
#include "ballistic_arrow_generator.hpp"

#include <glm/geometric.hpp>

#include <algorithm>

namespace korvane::shapes {

// The ends must differ horizontally and the side must not be zero. Length 20 gives height 4, 100
// samples and a head from 0.8 on; below length 4 the head covers the whole arrow.
BallisticArrowGenerator::BallisticArrowGenerator(const glm::vec3& start, const glm::vec3& end,
                                                 const glm::vec3& side)
    : start(start), end(end), delta(end - start), direction(glm::vec2(delta) / glm::length(glm::vec2(delta))),
      side(side), unit_side(side / glm::length(side)), length(glm::length(delta)),
      head_fraction(4.0f / length), head_start(std::max(0.0f, 1.0f - 4.0f / length)),
      height(static_cast<float>(std::max(2.0, std::min(5.0, 0.2 * double(length))))),
      samples(std::max<std::size_t>(10, static_cast<std::size_t>(5.0f * length))) {}

glm::vec3 BallisticArrowGenerator::position(float t) const {
    const float x = 2 * t - 1;
    // The arc floats 3 above both ends and, at length 20, 7 above the middle of the straight line.
    return {start.x + t * delta.x, start.y + t * delta.y, start.z + t * delta.z + 3 + height * (1 - x * x)};
}

glm::vec3 BallisticArrowGenerator::normal(float t) const {
    const float x = 2 * t - 1;
    const glm::vec3 tangent = glm::normalize(glm::vec3(direction.x, direction.y, -2 * height * x));
    // At the middle the tangent is level, and crossing it with the left side gives straight up.
    return glm::normalize(glm::cross(tangent, unit_side));
}

} // namespace korvane::shapes
