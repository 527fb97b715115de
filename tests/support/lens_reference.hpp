#pragma once

// The zoom-lens lookup on the CPU, in double precision: where a target texture coordinate reads
// the undistorted picture, and whether that read falls in the used part of the buffer.

#include <optional>

#include <glm/vec2.hpp>

namespace lens_reference {

struct lens_t {
    double k1 = 0, k2 = 0, aspect = 1, scaling = 1;
};

// The picture coordinate (0..1 over the used part) the target coordinate p shows.
inline glm::dvec2 source(const lens_t& lens, glm::dvec2 p) {
    const glm::dvec2 r = p - glm::dvec2(0.5);
    const double rho2 =
        ((r.x * lens.aspect) * (r.x * lens.aspect) + r.y * r.y) * 4.0 / (lens.aspect * lens.aspect + 1.0);
    const double f = 1.0 + lens.k1 * rho2 + lens.k2 * rho2 * rho2;
    return glm::dvec2(0.5) + r * (lens.scaling * f);
}

// The buffer coordinate (0..1 over the whole buffer) read for p, or none where the lens shows
// transparent black.
inline std::optional<glm::dvec2> buffer_point(const lens_t& lens, glm::dvec2 p, glm::dvec2 relative_size) {
    const glm::dvec2 t = source(lens, p) * relative_size;
    if (t.x < 0 || t.y < 0 || t.x > 1 || t.y > 1)
        return std::nullopt;
    return t;
}

} // namespace lens_reference
