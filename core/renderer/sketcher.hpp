#pragma once

// Smooths a freehand stroke: every input point farther than the spacing from the last one used
// adds a quadratic Bezier segment from the previous midpoint to the new one, with the previous
// input point as its control point, sampled about a quarter of the spacing apart.

#include <functional>

#include <glm/vec2.hpp>

namespace korvane {

class sketcher_t {
public:
    using emit_t = std::function<void(glm::vec2)>;

    // Emits the start point. Throws std::logic_error without an emit function.
    sketcher_t(emit_t emit, glm::vec2 start, float spacing);

    void stroke_to(glm::vec2 p);

private:
    emit_t _emit;
    float _spacing;
    glm::vec2 _last_point;
    glm::vec2 _last_mid;
};

} // namespace korvane
