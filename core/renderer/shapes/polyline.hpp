#pragma once

// A wide line as a triangle strip: two vertices per centre-line point, mitred at the joints.

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace korvane::shapes {

class Polyline {
public:
    struct Vertex {
        glm::vec2 position{0.0f, 0.0f};
        // From the centre line to this edge of the band.
        glm::vec2 offset{0.0f, 0.0f};
        // x: length along the line up to this point; y: +w on the left edge, -w on the right.
        glm::vec2 distance{0.0f, 0.0f};
        glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    };

    // What the renderer draws: this many strip vertices from the buffer.
    struct buffer_record_t {
        std::size_t vertex_count = 0;
        float length = 0;
        std::optional<std::any> buffer;
    };

    using make_buffer_t =
        std::function<std::any(std::optional<std::any> previous, const std::vector<Vertex>& vertices)>;

    Polyline() = default;
    Polyline(const std::vector<glm::vec2>& points, bool closed, float width);

    // A point at the last point's place (within 1e-6) is dropped: it has no direction.
    void add_point(glm::vec2 p, float width, std::optional<glm::vec4> color = std::nullopt);
    // Joins the last point back to the first; needs three points.
    void close();
    // Removes every point; the buffer stays for the next rebuild.
    void clear();

    // Rebuilds the buffer when the vertices changed. Render thread only.
    buffer_record_t update_buffer(const make_buffer_t& make_buffer) const;

    const std::vector<Vertex>& vertices() const { return _vertices; }
    float length() const { return _length; }
    bool is_dirty() const { return _dirty; }

private:
    std::vector<Vertex> _vertices;
    mutable std::optional<std::any> _buffer;
    mutable bool _dirty = false;
    float _length = 0;
};

} // namespace korvane::shapes
