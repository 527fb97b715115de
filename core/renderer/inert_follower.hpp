#pragma once

// A value that follows a moving target with inertia: a critically damped spring integrated in
// sub-steps, or a snap to the target when `jump` is set.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace korvane {

template <typename T> struct inert_follower_t {
    T position{0.0f};
    T velocity{0.0f};
    bool jump = false;
    // Natural angular frequency, rad/s; one oscillation per second to start with.
    float omega = 6.2831853f;
    float omega2 = 39.478418f;
    // Seconds.
    float max_step = 0.01f;

    // Advances by dt towards the target; an error smaller than the dead-zone radius r is softened.
    T follow(T target, float dt, double r);
};

extern template struct inert_follower_t<glm::vec2>;
extern template struct inert_follower_t<glm::vec3>;

} // namespace korvane
