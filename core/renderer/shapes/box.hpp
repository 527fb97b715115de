#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace korvane::shapes {

// A label's box as the box renderer draws it; made fresh for each drawn label.
struct Box {
    glm::vec2 min{0.0f, 0.0f};
    glm::vec2 max{0.0f, 0.0f};
    float corner_radius = 0;
    glm::vec4 color{0.0f, 0.0f, 0.0f, 0.0f};
    glm::vec2 pointer_tip{0.0f, 0.0f};
    bool has_pointer = false;
    // The widest base of the pointer triangle.
    float pointer_width = 0;
    // A base of at most pointer_width at the tip's place on the nearest side, else the whole side.
    bool narrow_pointer = false;
    float feather = 0;
};

} // namespace korvane::shapes
