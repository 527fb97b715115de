#pragma once

#include <glm/vec2.hpp>

#include <cstdint>

// The radial lens model of one camera: relates the decoded picture (raw) to the distortion-free
// one (rectified). Points are texture coordinates, 0..1 from the top-left.
struct LensParameters {
    enum class kind_t : std::int32_t { polynomial = 0, logarithmic = 1 };

    float k1 = 0;
    float k2 = 0;
    // Tangential terms, carried for the shaders only.
    float p1 = 0;
    float p2 = 0;
    float cx = 0.5f;
    float cy = 0.5f;
    float aspect = 16.0f / 9.0f;
    float scale = 1;
    kind_t kind = kind_t::polynomial;

    // Distance from the centre in height units, 1 at the corners of a centred picture.
    float radius(glm::vec2 p) const;
    // The raw radius of a rectified radius.
    float distort_radius(float r) const;
    // The rectified radius of a raw radius.
    float undistort_radius(float r_d) const;

    // r_d / r at the rectified point p; at the centre, the limit of that ratio.
    float distortion_scaling(glm::vec2 p) const;
    // r_u / r at the raw point p; at the centre, the limit of that ratio.
    float undistortion_scaling(glm::vec2 p) const;

    // The raw point of a rectified point.
    glm::vec2 distort_point(glm::vec2 p) const;
    // The rectified point of a raw point.
    glm::vec2 undistort_point(glm::vec2 p) const;

    friend bool operator==(const LensParameters&, const LensParameters&) = default;
};
