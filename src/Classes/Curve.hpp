#pragma once

// A drawn curve as a plain value: a snapshot of its points, which neither follows later changes
// of the view nor changes the view.

#include "Classes/PointOnCurve.hpp"

#include "transforms/coordinates.hpp"

#include <vector>

struct Curve {
    bool is_done() const { return isDone; }

    bool isDone = false;
    std::vector<PointOnCurve> points;
    // Where its points are: a curve drawn on a view that does not simulate PTZ is on the camera
    // plane, whose numbers mean nothing on another view's field.
    korvane::coordinates::coordinate_system_t coordinateSystem =
        korvane::coordinates::coordinate_system_t::field;
};
