#pragma once

// One point of a drawn curve as a plain value: a snapshot, not tied to the curve it came from.

struct PointOnCurve {
    // On the field, in the curve's coordinates (metres on the field).
    float x = 0;
    float y = 0;
    // Seconds since the curve's first point.
    float time = 0;
    // Along the curve from its first point.
    float distance = 0;
    // Units per second since the previous point; -1 where the curve states none (its first point).
    float speed = 0;
};
