/*
 * Converts points between the raw and rectified picture by changing only their distance from the
 * lens centre. Point and scaling methods measure the radius, treat the centre separately and pass
 * the rest to the radius functions.
 */
#include "lens_parameters.hpp"

#include <cmath>

namespace {

// Below this radius a point is the centre: its direction is undefined.
constexpr double centre_radius = 1e-10;

// Scales the offset from the centre, which keeps its direction. r must not be zero, so callers
// return early at the centre. An offset of 0.2 with r 0.4 and moved 0.5 becomes 0.25.
glm::vec2 move_to_radius(const LensParameters& lens, glm::vec2 p, float r, float moved) {
    const glm::vec2 centre(lens.cx, lens.cy);
    return centre + (p - centre) * (moved / r);
}

} // namespace

float LensParameters::radius(glm::vec2 p) const {
    const glm::vec2 d = p - glm::vec2(cx, cy);
    const float x = aspect * d.x;
    return std::sqrt((x * x + d.y * d.y) * 4.0f / (aspect * aspect + 1.0f));
}

float LensParameters::distort_radius(float r) const {
    if (kind == kind_t::logarithmic)
        return k1 * std::log(k2 * r + 1.0f);
    const double rd = r;
    return static_cast<float>(double(scale) *
                              (rd + double(k1) * std::pow(rd, 3) + double(k2) * std::pow(rd, 5)));
}

float LensParameters::undistort_radius(float r_d) const {
    const float rho = r_d / scale;
    if (kind == kind_t::logarithmic)
        return (std::exp(rho / k1) - 1.0f) / k2;
    // Later geometry relies on exactly these ten steps, so there is no convergence test.
    float h = rho;
    for (int step = 0; step < 10; ++step) {
        const float h2 = h * h;
        const float h4 = h2 * h2;
        // Newton's step for k2 h^5 + k1 h^3 + h = rho. With k1 = 0.1, k2 = 0 and rho = 1 the first
        // step gives 1 - 0.1 / 1.3, about 0.923.
        h = h - ((k2 * h4 + k1 * h2 + 1.0f) * h - rho) / (5.0f * k2 * h4 + 3.0f * k1 * h2 + 1.0f);
    }
    return h;
}

float LensParameters::distortion_scaling(glm::vec2 p) const {
    const float r = radius(p);
    // The ratio would be 0 / 0 here. Near zero log(k2 r + 1) behaves as k2 r, and the polynomial's
    // higher powers vanish.
    if (double(r) < centre_radius)
        return kind == kind_t::logarithmic ? k1 * k2 : scale;
    return distort_radius(r) / r;
}

float LensParameters::undistortion_scaling(glm::vec2 p) const {
    const float r = radius(p);
    if (double(r) < centre_radius)
        return kind == kind_t::logarithmic ? 1.0f / (k1 * k2) : 1.0f / scale;
    return undistort_radius(r) / r;
}

glm::vec2 LensParameters::distort_point(glm::vec2 p) const {
    const float r = radius(p);
    if (double(r) < centre_radius)
        return p;
    return move_to_radius(*this, p, r, distort_radius(r));
}

glm::vec2 LensParameters::undistort_point(glm::vec2 p) const {
    const float r = radius(p);
    if (double(r) < centre_radius)
        return p;
    return move_to_radius(*this, p, r, undistort_radius(r));
}
