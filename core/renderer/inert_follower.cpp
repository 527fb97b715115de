/*
 * Moves a value towards a target, by snapping or by integrating a damped spring, with position and
 * velocity carried from call to call.
 */
#include "renderer/inert_follower.hpp"

#include <algorithm>

#include <glm/geometric.hpp>

namespace korvane {

template <typename T> T inert_follower_t<T>::follow(T target, float dt, double r) {
    if (jump) {
        if (dt > 0)
            velocity = (target - position) / dt;
        position = target;
        return position;
    }
    if (!(dt > 0))
        return position;
    // A sub-step that is not positive would never end the loop.
    const float sub_step = max_step > 0 ? max_step : dt;
    float t = 0;
    do {
        const float h = std::min(dt - t, sub_step);
        T d = target - position;
        // Both branches halve the error at length r, so the pull stays continuous there; with r =
        // 2, an error of 1 is scaled by 0.25 and one of 4 by 0.75.
        if (r != 0) {
            const double length = glm::length(d);
            if (length < r)
                d = d * static_cast<float>(length / (2 * r));
            else
                d = d * static_cast<float>(1 - r / (2 * length));
        }
        // Critically damped only while omega2 equals omega squared, so change both together.
        const T a = omega2 * d - 2.0f * omega * velocity;
        velocity = velocity + h * a;
        position = position + h * velocity;
        t += sub_step;
    } while (dt > t);
    return position;
}

template struct inert_follower_t<glm::vec2>;
template struct inert_follower_t<glm::vec3>;

} // namespace korvane
