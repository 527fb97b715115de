#pragma once

#include "transforms/coordinates.hpp"

#include <glm/mat4x4.hpp>
#include <opencv2/core/mat.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvane::shapes {

// A picture placed in a coordinate space. Its GPU texture is cached inside; only the render
// thread fills it, under the record's shared lock.
class image_data_t {
public:
    using image_t = cv::Mat_<cv::Vec4b>;
    using make_buffer_t = std::function<std::any(std::optional<std::any> previous, const image_t& image)>;

    struct buffer_state_t {
        glm::mat4 transform{1.0f};
        coordinates::coordinate_system_t coordinate_system = coordinates::coordinate_system_t::window;
        float opacity = 1;
        std::optional<std::any> buffer;
    };

    // Color order 0: blue, green, red, alpha; anything else red, green, blue, alpha.
    image_data_t(image_t image, const glm::mat4& transform,
                 coordinates::coordinate_system_t coordinate_system, float opacity,
                 std::uint32_t color_order);

    // A new picture is uploaded at the next draw.
    void set_image(image_t image);
    const image_t& image() const { return _image; }
    std::uint32_t color_order() const { return _color_order; }
    bool is_dirty() const { return _dirty; }

    // Uploads through make_buffer when the picture changed.
    buffer_state_t update_buffer(const make_buffer_t& make_buffer) const;
    buffer_state_t get_buffer() const;

private:
    image_t _image;

public:
    // Applied to the picture's unit square, x right and y down the rows.
    glm::mat4 transform;
    coordinates::coordinate_system_t coordinate_system;
    float opacity;

private:
    std::uint32_t _color_order;
    mutable std::optional<std::any> _buffer;
    mutable bool _dirty = true;
};

} // namespace korvane::shapes
