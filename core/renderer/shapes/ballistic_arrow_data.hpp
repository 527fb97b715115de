#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <any>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace korvane::shapes {

// A lofted-ball arrow on the field: a lit ribbon in four triangle strips (top, bottom, left and
// right wall), rebuilt by the render thread after each change of its ends.
class BallisticArrowData {
public:
    struct vertex_t {
        glm::vec3 position{0.0f, 0.0f, 0.0f};
        glm::vec3 normal{0.0f, 0.0f, 0.0f};
    };
    using strips_t = std::array<std::vector<vertex_t>, 4>;
    using make_buffer_t = std::function<std::any(std::optional<std::any> previous, const strips_t& strips)>;

    struct buffer_record_t {
        glm::vec4 color;
        glm::vec3 start;
        glm::vec3 end;
        // To the left of the direction of travel, unit length; zero while the ends coincide.
        glm::vec3 side;
        std::optional<std::any> buffer;
    };

    BallisticArrowData(const glm::vec3& start, const glm::vec3& end, const glm::vec4& color)
        : _start(start), _end(end), color(color) {}

    const glm::vec3& start() const { return _start; }
    const glm::vec3& end() const { return _end; }
    void set_start(const glm::vec3& start);
    void set_end(const glm::vec3& end);
    bool is_dirty() const { return _dirty; }

    // The four strips of the current ends; an arrow without horizontal extent has empty strips.
    strips_t make_strips() const;
    // Rebuilds the buffer when the ends changed. Render thread only.
    buffer_record_t update_buffer(const make_buffer_t& make_buffer) const;

private:
    glm::vec3 _start;
    glm::vec3 _end;

public:
    glm::vec4 color;

private:
    mutable std::optional<std::any> _buffer;
    mutable bool _dirty = true;
};

} // namespace korvane::shapes
