#pragma once

// Catmull-Rom curves through control points, sampled at a fixed spacing.

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace korvane {

// The cubic a t^3 + b t^2 + c t + d of the segment between points[1] and points[2].
struct catmull_rom_segment_t {
    glm::vec2 a{0.0f, 0.0f};
    glm::vec2 b{0.0f, 0.0f};
    glm::vec2 c{0.0f, 0.0f};
    glm::vec2 d{0.0f, 0.0f};

    // alpha 0.5 is the centripetal parameterisation.
    static catmull_rom_segment_t compute(const std::array<glm::vec2, 4>& points, float alpha, float tension);

    glm::vec2 at(float t) const { return a * (t * t * t) + b * (t * t) + c * t + d; }
};

// Calls on_point(sample, t) for the first point and then every sample of each segment, whose last
// sample is its end point, and on_segment(i) after the segment that ends at point i. The ends are
// continued by mirroring, so a single segment is straight.
template <typename OnPoint>
void render_catmull_rom_spline(const std::vector<glm::vec2>& points, OnPoint&& on_point,
                               const std::function<void(std::size_t)>& on_segment, float spacing, float alpha,
                               float tension) {
    const std::size_t n = points.size();
    if (n < 2)
        return;
    on_point(points[0], 0.0f);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const glm::vec2& p1 = points[i];
        const glm::vec2& p2 = points[i + 1];
        const glm::vec2 p0 = i == 0 ? 2.0f * p1 - p2 : points[i - 1];
        const glm::vec2 p3 = i + 2 == n ? 2.0f * p2 - p1 : points[i + 2];
        const catmull_rom_segment_t segment =
            catmull_rom_segment_t::compute({p0, p1, p2, p3}, alpha, tension);
        const auto steps = static_cast<std::size_t>(glm::distance(p1, p2) / spacing + 1.0f);
        for (std::size_t j = 1; j <= steps; ++j) {
            const float t = float(j) / float(steps);
            on_point(segment.at(t), t);
        }
        if (on_segment)
            on_segment(i + 1);
    }
}

} // namespace korvane
