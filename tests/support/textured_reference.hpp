#pragma once

// What the textured and lit renderers show, worked out on the CPU from their definitions: the
// atlas sampled bilinearly with the text's soft outline, and the ballistic arrow's strips
// rasterised with a depth buffer and lit per pixel.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace textured_reference {

// One-byte texels sampled at (s, t) in 0..1 as a linear filter with clamp-to-edge does: texel
// centres at (i + 0.5) / width.
inline float bilinear(const uint8_t* texels, uint32_t width, uint32_t height, float s, float t) {
    const float x = s * float(width) - 0.5f, y = t * float(height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    const auto at = [&](int i, int j) {
        i = std::clamp(i, 0, int(width) - 1);
        j = std::clamp(j, 0, int(height) - 1);
        return float(texels[std::size_t(j) * width + i]) / 255.0f;
    };
    const int i = int(fx), j = int(fy);
    return (at(i, j) * (1 - ax) + at(i + 1, j) * ax) * (1 - ay) +
           (at(i, j + 1) * (1 - ax) + at(i + 1, j + 1) * ax) * ay;
}

// The text's coverage of a pixel from its distance value and the value's change over one pixel.
inline float text_coverage(float d, float w) {
    w = std::max(w, 1e-6f);
    const float c = std::clamp((d - (0.5f - w)) / (2 * w), 0.0f, 1.0f);
    return c * c * (3 - 2 * c);
}

// The arrow's Phong lighting for a colour: light straight down, half the colour ambient and half
// diffuse, a white highlight of exponent 0.21, opaque.
inline glm::vec4 arrow_light(glm::vec3 normal, glm::vec3 eye, glm::vec4 colour) {
    const glm::vec3 n = glm::normalize(normal), e = glm::normalize(eye), l(0, 0, -1);
    const glm::vec3 half = 0.5f * glm::vec3(colour);
    glm::vec3 result = half;
    const float k = -glm::dot(n, l);
    if (k > 0) {
        result += k * half;
        const glm::vec3 r = glm::normalize(glm::reflect(-l, n));
        result += std::pow(std::max(0.0f, glm::dot(e, r)), 0.3f * 0.7f) * glm::vec3(1);
    }
    return glm::vec4(glm::min(result, glm::vec3(1)), 1);
}

struct lit_vertex_t {
    glm::vec3 position;
    glm::vec3 normal;
};

struct fragment_t {
    float depth = std::numeric_limits<float>::infinity();
    glm::vec4 colour{0.0f};
    // Which strip drew it; -1 for none.
    int strip = -1;
};

// Triangle strips under an affine clip transform (w stays 1), y turned as the vertex stage does,
// into a width × height picture with a LESS depth test; each covered pixel lit at its centre from
// the interpolated normal and eye vector (position − camera, normalised per vertex).
template <class Strips>
std::vector<fragment_t> rasterise(const Strips& strips, const glm::mat4& transform, glm::vec3 camera,
                                  glm::vec4 colour, uint32_t width, uint32_t height) {
    std::vector<fragment_t> out(std::size_t(width) * height);
    int index = 0;
    for (const auto& strip : strips) {
        for (std::size_t v = 2; v < strip.size(); ++v) {
            std::array<glm::vec3, 3> screen;
            std::array<glm::vec3, 3> normal, eye;
            for (int k = 0; k < 3; ++k) {
                const auto& vertex = strip[v - 2 + k];
                const glm::vec4 clip = transform * glm::vec4(vertex.position, 1);
                screen[k] = {(clip.x / clip.w + 1) / 2 * float(width),
                             (-clip.y / clip.w + 1) / 2 * float(height), clip.z / clip.w};
                normal[k] = vertex.normal;
                eye[k] = glm::normalize(vertex.position - camera);
            }
            const auto edge = [](glm::vec3 a, glm::vec3 b, glm::vec2 p) {
                return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            };
            const float area = edge(screen[0], screen[1], glm::vec2(screen[2]));
            if (std::abs(area) < 1e-12f)
                continue;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const glm::vec2 p(float(x) + 0.5f, float(y) + 0.5f);
                    const float b0 = edge(screen[1], screen[2], p) / area;
                    const float b1 = edge(screen[2], screen[0], p) / area;
                    const float b2 = edge(screen[0], screen[1], p) / area;
                    if (b0 < 0 || b1 < 0 || b2 < 0)
                        continue;
                    const float depth = b0 * screen[0].z + b1 * screen[1].z + b2 * screen[2].z;
                    auto& f = out[std::size_t(y) * width + x];
                    if (depth < 0 || depth > 1 || !(depth < f.depth))
                        continue;
                    f.depth = depth;
                    f.colour = arrow_light(b0 * normal[0] + b1 * normal[1] + b2 * normal[2],
                                           b0 * eye[0] + b1 * eye[1] + b2 * eye[2], colour);
                    f.strip = index;
                }
        }
        ++index;
    }
    return out;
}

} // namespace textured_reference
