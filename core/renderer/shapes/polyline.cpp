/*
 * Widens a line into pairs of vertices, left then right, each with an offset from the centre line,
 * the distance so far and a signed width. add_point gives the newest pair a plain sideways offset
 * and turns the pair before it into a mitred joint once the new direction is known. close joins
 * the ends, and update_buffer passes the vertices on when something has changed.
 */
#include "polyline.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane::shapes {

namespace {

// The left normal of a direction.
glm::vec2 left_of(glm::vec2 u) {
    return {-u.y, u.x};
}

} // namespace

Polyline::Polyline(const std::vector<glm::vec2>& points, bool closed, float width) {
    for (const glm::vec2& p : points)
        add_point(p, width);
    if (closed)
        close();
}

void Polyline::add_point(glm::vec2 p, float width, std::optional<glm::vec4> color) {
    const glm::vec4 c = color.value_or(glm::vec4(1.0f));
    const float w = std::abs(width);
    if (_vertices.empty()) {
        // Provisional offsets: the next point gives the direction.
        _vertices.push_back({p, {0.0f, width}, {_length, w}, c});
        _vertices.push_back({p, {0.0f, -width}, {_length, -w}, c});
        _dirty = true;
        return;
    }
    const glm::vec2 q = _vertices.back().position;
    const float step = glm::distance(p, q);
    // Motion trails of standing players repeat points; 0/0 would poison every later mitre.
    if (step <= 1e-6f)
        return;
    const glm::vec2 u = (p - q) / step;
    // width is the offset to each side, so the band is twice as wide.
    const glm::vec2 n = width * left_of(u);
    Vertex& left = _vertices[_vertices.size() - 2];
    Vertex& right = _vertices.back();
    // Only the starting pair exists: it has no joint to mitre and just takes the first segment's
    // normal.
    if (_vertices.size() == 2) {
        left.offset = n;
        right.offset = -n;
    } else {
        const glm::vec2 o = left.offset;
        const float half_width = glm::length(o);
        // Turns the stored left offset back to the right, which recovers the previous segment's
        // direction without storing it.
        const glm::vec2 u_prev = glm::vec2(o.y, -o.x) / half_width;
        const glm::vec2 bisector = u_prev + u;
        // A line that turns straight back has no bisector: that joint keeps its plain offsets.
        if (glm::length(bisector) > 1e-6f) {
            const glm::vec2 t = glm::normalize(bisector);
            // Caps the mitre at five half-widths in hairpins.
            const float c = std::max(std::abs(glm::dot(u_prev, t)), 0.2f);
            // Lengthens the offset so that both edges keep their distance: a right-angle turn has
            // c = 0.707, so 0.1 becomes 0.141.
            const glm::vec2 miter = (half_width / c) * left_of(t);
            left.offset = miter;
            right.offset = -miter;
        }
    }
    // Advanced before the push, so the new pair carries the distance up to itself: (0,0) to (3,4)
    // gives 5.
    _length += step;
    _vertices.push_back({p, n, {_length, w}, c});
    _vertices.push_back({p, -n, {_length, -w}, c});
    _dirty = true;
}

void Polyline::close() {
    // Two vertices per point, so this needs at least three points.
    if (_vertices.size() < 5)
        return;
    const glm::vec2 o0 = _vertices.front().offset;
    // Returns to the first point; if the line already ends there, add_point skips the repeat and
    // the existing last pair is used.
    add_point(_vertices.front().position, glm::length(o0));
    Vertex& last_left = _vertices[_vertices.size() - 2];
    const glm::vec2 n_last = glm::normalize(last_left.offset);
    const glm::vec2 n_first = o0 / glm::length(o0);
    // Adding the two normals gives the mitre direction directly, with no turn needed as in
    // add_point.
    const glm::vec2 m = glm::normalize(n_first + n_last);
    const float c = std::max(std::abs(glm::dot(n_last, m)), 0.2f);
    const glm::vec2 miter = (glm::length(last_left.offset) / c) * m;
    last_left.offset = miter;
    _vertices.back().offset = -miter;
    // First and last pair get the same offsets, so the edges meet without a notch.
    _vertices[0].offset = miter;
    _vertices[1].offset = -miter;
    _dirty = true;
}

void Polyline::clear() {
    _vertices.clear();
    // add_point stamps the first pair with _length, so a new line must start from 0.
    _length = 0;
    _dirty = true;
}

Polyline::buffer_record_t Polyline::update_buffer(const make_buffer_t& make_buffer) const {
    if (_dirty) {
        std::optional<std::any> previous = std::move(_buffer);
        // A moved-from optional still holds a value, so it is emptied explicitly before
        // make_buffer runs.
        _buffer.reset();
        _buffer = make_buffer(std::move(previous), _vertices);
        _dirty = false;
    }
    return {_vertices.size(), _length, _buffer};
}

} // namespace korvane::shapes
