/*
 * Holds a placed picture and renews its texture lazily: set_image only marks it dirty, and the
 * next update_buffer does the upload. get_buffer never uploads, so after set_image it still
 * returns the earlier texture.
 */
#include "image_data.hpp"

#include <utility>

namespace korvane::shapes {

image_data_t::image_data_t(image_t image, const glm::mat4& transform,
                           coordinates::coordinate_system_t coordinate_system, float opacity,
                           std::uint32_t color_order)
    : _image(std::move(image)), transform(transform), coordinate_system(coordinate_system), opacity(opacity),
      _color_order(color_order) {}

void image_data_t::set_image(image_t image) {
    _image = std::move(image);
    _dirty = true;
}

image_data_t::buffer_state_t image_data_t::update_buffer(const make_buffer_t& make_buffer) const {
    if (_dirty) {
        // Hands the old texture to make_buffer for reuse. If make_buffer throws, the cache is
        // empty and still dirty, so the next call tries again.
        std::optional<std::any> previous = std::move(_buffer);
        _buffer.reset();
        _buffer = make_buffer(std::move(previous), _image);
        _dirty = false;
    }
    return get_buffer();
}

image_data_t::buffer_state_t image_data_t::get_buffer() const {
    return {transform, coordinate_system, opacity, _buffer};
}

} // namespace korvane::shapes
