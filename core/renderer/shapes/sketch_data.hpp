/*
 * Keeps a line's geometry together with the colour, softness and transform needed to draw it.
 */
#pragma once

#include "renderer/shapes/polyline.hpp"
#include "transforms/coordinates.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <utility>
#include <variant>

namespace korvane::shapes {

// A freehand drawing: a wide line in a coordinate space, or under its own drawing matrix.
struct sketch_data_t {
    using transform_t = std::variant<coordinates::coordinate_system_t, glm::mat4>;

    // Starts with an empty line, so points have to be added through the line member before there
    // is anything to draw.
    sketch_data_t(const glm::vec4& color, transform_t transform)
        : color(color), transform(std::move(transform)) {}
    sketch_data_t(const glm::vec4& color, transform_t transform, const glm::vec2& feather)
        : color(color), transform(std::move(transform)), feather(feather) {}
    sketch_data_t(const glm::vec4& color, Polyline line, transform_t transform)
        : color(color), transform(std::move(transform)), line(std::move(line)) {}
    sketch_data_t(const glm::vec4& color, Polyline line, transform_t transform, const glm::vec2& feather)
        : color(color), transform(std::move(transform)), line(std::move(line)), feather(feather) {}

    glm::vec4 color;
    // A coordinate system is turned into a model-view matrix at each draw, so the sketch follows
    // the camera; a matrix is used as it stands.
    transform_t transform;
    Polyline line;
    // The renderer's edge softness.
    glm::vec2 feather{0.1f, 0.1f};
};

} // namespace korvane::shapes
