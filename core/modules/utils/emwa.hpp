#pragma once

#include <cmath>

namespace korvane {

// Exponentially weighted moving average over time steps. Old samples fade by e^(-dt/tau) per
// step; tau <= 0 keeps only the latest value. No lock of its own.
template <typename T> struct emwa {
    T sum{};
    T weight{};
    T tau{};
    T elapsed{};

    T consume(T sample, T sample_weight, T dt) {
        if (tau <= T(0)) {
            sum = sample;
            weight = T(1);
        } else {
            T h = std::exp(-dt / tau);
            sum = sample * sample_weight + h * sum;
            weight = sample_weight + h * weight;
            elapsed += dt;
        }
        return value();
    }

    T value() const { return weight > T(0) ? sum / weight : T(0); }
};

} // namespace korvane
