/*
 * Turns four control points into the cubic of the middle segment, in Hermite form from its two end
 * points and tangents.
 */
#include "catmull_rom.hpp"

namespace korvane {

catmull_rom_segment_t catmull_rom_segment_t::compute(const std::array<glm::vec2, 4>& points, float alpha,
                                                     float tension) {
    const auto& [p0, p1, p2, p3] = points;
    const float t01 = std::pow(glm::distance(p0, p1), alpha);
    const float t12 = std::pow(glm::distance(p1, p2), alpha);
    const float t23 = std::pow(glm::distance(p2, p3), alpha);
    // The factor t12 rescales the tangents to a parameter running from 0 to 1. Neighbouring points
    // must differ, or t01 or t23 divides by zero.
    const glm::vec2 m1 = (1.0f - tension) * (p2 - p1 + t12 * ((p1 - p0) / t01 - (p2 - p0) / (t01 + t12)));
    const glm::vec2 m2 = (1.0f - tension) * (p2 - p1 + t12 * ((p3 - p2) / t23 - (p3 - p1) / (t12 + t23)));
    catmull_rom_segment_t segment;
    // At t = 1 the four coefficients add up to p2, so segments join without gaps.
    segment.a = 2.0f * (p1 - p2) + m1 + m2;
    segment.b = -3.0f * (p1 - p2) - 2.0f * m1 - m2;
    segment.c = m1;
    segment.d = p1;
    return segment;
}

} // namespace korvane
