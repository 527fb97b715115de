/*
 * Turns the two ends of the arrow into a ribbon mesh and keeps the buffer made from it. Changing
 * an end only marks the mesh as outdated; the next update_buffer call samples the arc through the
 * generator and passes the strips to the caller's function. The colour is not part of the mesh, so
 * changing it costs no rebuild.
 */
#include "ballistic_arrow_data.hpp"

#include "renderer/shapes/ballistic_arrow_generator.hpp"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <utility>

namespace korvane::shapes {

namespace {

// Below this the ends coincide horizontally: there is no direction to draw in.
constexpr float no_extent = 1e-6f;

glm::vec2 horizontal(const glm::vec3& from, const glm::vec3& to) {
    return glm::vec2(to) - glm::vec2(from);
}

} // namespace

void BallisticArrowData::set_start(const glm::vec3& start) {
    _start = start;
    _dirty = true;
}

void BallisticArrowData::set_end(const glm::vec3& end) {
    _end = end;
    _dirty = true;
}

BallisticArrowData::strips_t BallisticArrowData::make_strips() const {
    strips_t strips;
    const glm::vec2 extent = horizontal(_start, _end);
    // The generator divides by the horizontal length, so this must come before it is built.
    if (glm::length(extent) < no_extent)
        return strips;
    const glm::vec2 d = glm::normalize(extent);
    const BallisticArrowGenerator g(_start, _end, 0.5f * glm::vec3(-d.y, d.x, 0.0f));
    const glm::vec3 k(0.0f, 0.0f, -0.5f);
    // Each emit adds two vertices per strip, and the head's start takes two emits in place of one
    // sample: 10 samples need 22 vertices.
    for (auto& strip : strips)
        strip.reserve(2 * (g.samples + 1));

    const auto emit = [&](float t) {
        const glm::vec3 p = g.position(t);
        // The head starts at three times the shaft's width and narrows to a point. For length 20
        // it begins at 0.8, and at 0.9 the factor is 1.5.
        const float f = t < g.head_start ? 1.0f : 3.0f * (1.0f - t) / g.head_fraction;
        const glm::vec3 w = f * g.side;
        const glm::vec3 n = g.normal(t);
        // The walls close to nothing at the tip; they keep the shaft's side there.
        const float width = glm::length(w);
        const glm::vec3 s = width > 0.0f ? w / width : g.unit_side;
        const glm::vec3 a = p + w;
        const glm::vec3 b = p - w;
        strips[0].push_back({a, n});
        strips[0].push_back({b, n});
        strips[1].push_back({a + k, -n});
        strips[1].push_back({b + k, -n});
        strips[2].push_back({a, s});
        strips[2].push_back({a + k, s});
        strips[3].push_back({b, -s});
        strips[3].push_back({b + k, -s});
    };

    bool head_reached = false;
    for (std::size_t i = 0; i < g.samples; ++i) {
        const float t = float(i) / float(g.samples - 1);
        if (!head_reached && t >= g.head_start) {
            // Two cross-sections at almost the same place, the first with the shaft's width and
            // the second with the head's, form the square shoulder.
            emit(static_cast<float>(double(g.head_start) - 0.000001));
            emit(g.head_start);
            head_reached = true;
        } else {
            emit(t);
        }
    }
    return strips;
}

BallisticArrowData::buffer_record_t
BallisticArrowData::update_buffer(const make_buffer_t& make_buffer) const {
    if (_dirty) {
        std::optional<std::any> previous = std::move(_buffer);
        // Moving from an optional leaves it engaged, so it is emptied explicitly. If make_buffer
        // throws, the arrow stays dirty without a buffer and the next call tries again.
        _buffer.reset();
        _buffer = make_buffer(std::move(previous), make_strips());
        _dirty = false;
    }
    const glm::vec2 extent = horizontal(_start, _end);
    glm::vec3 side(0.0f);
    if (glm::length(extent) >= no_extent) {
        const glm::vec2 d = glm::normalize(extent);
        side = glm::vec3(-d.y, d.x, 0.0f);
    }
    return {color, _start, _end, side, _buffer};
}

} // namespace korvane::shapes
