/*
 * Recomputes the active coefficients from the kept base pair, so repeated scalings do not
 * compound: sigma 2 divides them by 4 and 16.
 */
#include "zoom_lens.hpp"

ZoomLens::ZoomLens(float aspect, float k1, float k2) : _base_k1(k1), _base_k2(k2) {
    _lens.k1 = k1;
    _lens.k2 = k2;
    _lens.aspect = aspect;
}

void ZoomLens::set_scale(float sigma) {
    const double s2 = double(sigma) * double(sigma);
    _lens.k1 = static_cast<float>(double(_base_k1) / s2);
    _lens.k2 = static_cast<float>(double(_base_k2) / (s2 * s2));
}
