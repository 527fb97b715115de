#include "blob_data.hpp"

#include <utility>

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

} // namespace korvane::shapes
