#pragma once

#include "transforms/coordinates.hpp"
#include "transforms/player_view_transform.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <opencv2/core/mat.hpp>

#include <any>
#include <functional>
#include <optional>

namespace korvane::shapes {

// A player cut out of the picture and shown on the field. Its textures are made once, by the
// render thread under the record's shared lock: the picture never changes.
class BlobData {
public:
    using image_t = cv::Mat_<cv::Vec4b>;
    using make_buffer_t = std::function<std::any(const image_t& image)>;

    struct buffer_state_t {
        glm::vec2 anchor;
        glm::vec2 up;
        glm::vec2 size;
        coordinates::Field origin;
        coordinates::Field position;
        coordinates::Viewport viewport_offset;
        std::optional<std::any> buffer;
        glm::vec4 color;

        // Maps the picture's unit square to normalised viewport coordinates: the anchor stands
        // on the ground at the origin (or the position), and `up` spans one metre of height
        // there.
        glm::mat4 make_transform(const Coordinates::PlayerViewTransform& transform, bool at_origin) const;
    };

    // Shown where it was cut out until it is moved.
    BlobData(image_t image, const glm::vec2& anchor, const glm::vec2& up, const glm::vec2& size,
             const coordinates::Field& field_point, const coordinates::Viewport& viewport_offset,
             bool arrow_enabled);

    buffer_state_t update_buffer(const make_buffer_t& make_buffer) const;

    // Blue, green, red, alpha; alpha 0 outside the player.
    image_t image;
    // The point of the picture's unit square that stands on the ground.
    glm::vec2 anchor;
    // What one metre of height spans at the player's place, in viewport units.
    glm::vec2 up;
    // Of the bounding box, in viewport units.
    glm::vec2 size;
    coordinates::Field origin;
    coordinates::Field position;
    // Logged with the cut-out; drawing does not use it.
    coordinates::Viewport viewport_offset;
    // An arrow from origin to position.
    bool arrow_enabled;
    glm::vec4 arrow_color{0.0f, 0.5f, 0.0f, 0.5f};
    // Its alpha fades the shadow at the origin.
    glm::vec4 color{100.0f / 255.0f, 140.0f / 255.0f, 40.0f / 255.0f, 0.5f};

private:
    mutable std::optional<std::any> _buffer;
};

} // namespace korvane::shapes
