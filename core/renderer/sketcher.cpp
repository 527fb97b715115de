/*
 * Turns widely spaced input points into a dense curve, handing each sample to the emit function.
 * Each accepted point becomes the control point of the next segment, so the order of calls shapes
 * the stroke.
 */
#include "renderer/sketcher.hpp"

#include <stdexcept>
#include <utility>

#include <glm/geometric.hpp>

namespace korvane {

sketcher_t::sketcher_t(emit_t emit, glm::vec2 start, float spacing)
    : _emit(std::move(emit)), _spacing(spacing), _last_point(start), _last_mid(start) {
    if (!_emit)
        throw std::logic_error("sketcher without an emit function");
    _emit(start);
}

void sketcher_t::stroke_to(glm::vec2 p) {
    const float d = glm::length(p - _last_point);
    // Written as a negation so that a NaN distance is rejected as well.
    if (!(d > _spacing))
        return;
    const glm::vec2 mid = 0.5f * _last_point + 0.5f * p;
    // With spacing 2 and d = 3, n is 6 and t runs from 1/7 to 6/7, so neither end of the segment
    // is emitted.
    const int n = static_cast<int>(d * 4 / _spacing);
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n + 1);
        const double u = 1.0 - static_cast<double>(t);
        const auto a = static_cast<float>(u * u);
        const auto b = static_cast<float>(2.0 * static_cast<double>(t) * u);
        const float c = t * t;
        _emit(a * _last_mid + b * _last_point + c * mid);
    }
    _last_point = p;
    _last_mid = mid;
}

} // namespace korvane
