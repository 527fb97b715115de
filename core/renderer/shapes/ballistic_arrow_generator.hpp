#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>

namespace korvane::shapes {

// The parabolic path of a ballistic arrow: lifted 3 m over its end points, at most 5 m higher in
// the middle, its last 4 m of chord the head.
struct BallisticArrowGenerator {
    BallisticArrowGenerator(const glm::vec3& start, const glm::vec3& end, const glm::vec3& side);

    // For t in [0, 1].
    glm::vec3 position(float t) const;
    // Points up for a side vector to the left of the direction.
    glm::vec3 normal(float t) const;

    glm::vec3 start;
    glm::vec3 end;
    glm::vec3 delta;
    // Horizontal, unit length.
    glm::vec2 direction;
    glm::vec3 side;
    glm::vec3 unit_side;
    float length;
    float head_fraction;
    float head_start;
    float height;
    std::size_t samples;
};

} // namespace korvane::shapes
