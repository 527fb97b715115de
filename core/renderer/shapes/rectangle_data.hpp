/*
 * Holds one rectangle annotation: two points, a colour, a fill style and the space the points are
 * given in. The points have no setter; the other values can be changed in place.
 */
#pragma once

#include "renderer/shapes/fill_style.hpp"
#include "transforms/coordinates.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace korvane::shapes {

struct RectangleData {
    RectangleData(const glm::vec3& from, const glm::vec3& to, const glm::vec4& color, fill_style_t fill_style,
                  coordinates::coordinate_system_t coordinate_system)
        : fill_style(fill_style), coordinate_system(coordinate_system), _from(from), _to(to), _color(color) {}

    const glm::vec3& from() const { return _from; }
    const glm::vec3& to() const { return _to; }
    const glm::vec4& color() const { return _color; }
    void set_color(const glm::vec4& color) { _color = color; }

    fill_style_t fill_style;
    // Decides both which drawing class takes the rectangle and the model-view matrix applied to
    // it.
    coordinates::coordinate_system_t coordinate_system;

private:
    glm::vec3 _from;
    glm::vec3 _to;
    glm::vec4 _color;
};

} // namespace korvane::shapes
