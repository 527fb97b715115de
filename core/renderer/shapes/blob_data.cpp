/*
 * Hands the renderer a snapshot of a cut-out together with its cached texture, and places the
 * picture on screen. update_buffer fills the cache on its first call and copies the placement
 * fields; make_transform then works on that copy alone, once for the origin and once for the
 * position if both are wanted.
 */
#include "blob_data.hpp"

#include <cmath>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace korvane::shapes {

BlobData::BlobData(image_t image, const glm::vec2& anchor, const glm::vec2& up, const glm::vec2& size,
                   const coordinates::Field& field_point, const coordinates::Viewport& viewport_offset,
                   bool arrow_enabled)
    : image(std::move(image)), anchor(anchor), up(up), size(size), origin(field_point), position(field_point),
      viewport_offset(viewport_offset), arrow_enabled(arrow_enabled) {}

BlobData::buffer_state_t BlobData::update_buffer(const make_buffer_t& make_buffer) const {
    if (!_buffer)
        _buffer = make_buffer(image);
    return {anchor, up, size, origin, position, viewport_offset, _buffer, color};
}

glm::mat4 BlobData::buffer_state_t::make_transform(const Coordinates::PlayerViewTransform& transform,
                                                   bool at_origin) const {
    using namespace coordinates;
    const Field p = at_origin ? origin : position;
    const glm::vec3 g = transform.to<Viewport>(p);
    // The same spot one metre up; the difference to g shows how tall and how tilted a metre looks
    // there.
    const glm::vec3 r = transform.to<Viewport>(Model(p.x, p.y, 1.0f));
    const glm::vec2 on_screen = glm::vec2(r) - glm::vec2(g);
    const float length = glm::length(on_screen);
    const float up_length = glm::length(up);
    const float angle = std::atan2(on_screen.y, on_screen.x) - std::atan2(up.y, up.x);
    // A metre that spanned 0.1 in up and spans 0.05 here gives k = 0.5, half size. up must not be
    // zero.
    const float k = length / up_length;
    // Applied to a point from the last call back: anchor to zero, size with y flipped, turn, move
    // to the ground. Any other order would turn or scale about the wrong point.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), g);
    m = glm::rotate(m, angle, glm::vec3(0.0f, 0.0f, 1.0f));
    m = glm::scale(m, glm::vec3(size.x * k, -size.y * k, 1.0f));
    return glm::translate(m, glm::vec3(-anchor.x, -anchor.y, 0.0f));
}

} // namespace korvane::shapes
