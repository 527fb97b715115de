#pragma once

#include "transforms/lens_parameters.hpp"

#include <glm/vec2.hpp>

// The barrel-like bend of the whole virtual view, weakening as the view zooms in.
class ZoomLens {
public:
    ZoomLens(float aspect, float k1, float k2);

    // Weakens the base coefficients for the zoom sigma: k1 / sigma^2, k2 / sigma^4.
    void set_scale(float sigma);

    float scaling(glm::vec2 p) const { return _lens.distortion_scaling(p); }
    glm::vec2 distort_point(glm::vec2 p) const { return _lens.distort_point(p); }
    glm::vec2 undistort_point(glm::vec2 p) const { return _lens.undistort_point(p); }

    float base_k1() const { return _base_k1; }
    float base_k2() const { return _base_k2; }
    // The coefficients in use.
    const LensParameters& lens() const { return _lens; }

private:
    float _base_k1;
    float _base_k2;
    LensParameters _lens;
};
