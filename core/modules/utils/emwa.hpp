#pragma once

#include <cmath>

namespace korvane {

// Exponentially weighted moving average over time steps, of a value type T (a float or a glm
// vector). Old samples fade by e^(-dt/tau) per step; tau <= 0 keeps only the latest value. No lock
// of its own.
template <typename T> struct emwa {
    T _N{};             // decayed weighted sum
    float _Z = 0;       // decayed sum of weights
    float _tau = 0;     // seconds
    float _counter = 0; // total time fed

    T consume(T sample, float sample_weight, float dt) {
        if (_tau <= 0.0f) {
            _N = sample;
            _Z = 1.0f;
        } else {
            const float k = std::exp(-dt / _tau);
            _N = k * _N + sample_weight * sample;
            _Z = k * _Z + sample_weight;
            _counter += dt;
        }
        return value();
    }

    T value() const { return _Z > 0.0f ? _N / _Z : T(0); }
};

} // namespace korvane
