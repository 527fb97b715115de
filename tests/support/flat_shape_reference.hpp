#pragma once

// What the flat shape renderers' fragment stages give at one point, worked out on the CPU straight
// from the shapes' definitions: the colour written (before blending) and how far the point is from
// the nearest soft edge or cut, where the picture may change within a pixel. Points are in the
// shape's own coordinates, lengths in the same units.

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace shape_reference {

struct sample_t {
    glm::vec4 color{0.0f};
    float edge = std::numeric_limits<float>::infinity();
};

inline constexpr float pi = 3.14159265358979f;

inline float smooth(float edge0, float edge1, float x) {
    if (edge1 <= edge0)
        return x >= edge1 ? 1.0f : 0.0f;
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

inline float cross(glm::vec2 a, glm::vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// How far x is from the band [lo, hi]; 0 inside it.
inline float from_band(float x, float lo, float hi) {
    return x < lo ? lo - x : x > hi ? x - hi : 0.0f;
}

// Distance from p to the ray from the origin at angle theta.
inline float from_ray(glm::vec2 p, float theta) {
    const glm::vec2 direction(std::cos(theta), std::sin(theta));
    const float along = glm::dot(p, direction);
    return along <= 0 ? glm::length(p) : std::abs(cross(direction, p));
}

inline float from_segment(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 e = b - a;
    const float t = std::clamp(glm::dot(p - a, e) / glm::dot(e, e), 0.0f, 1.0f);
    return glm::length(p - a - e * t);
}

// Negative inside; an outline of no area has nothing inside.
inline float triangle_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    const float area = cross(b - a, c - a);
    if (area == 0)
        return std::numeric_limits<float>::infinity();
    const float s = area > 0 ? 1.0f : -1.0f;
    const bool inside =
        s * cross(b - a, p - a) >= 0 && s * cross(c - b, p - b) >= 0 && s * cross(a - c, p - c) >= 0;
    const float d = std::min({from_segment(p, a, b), from_segment(p, b, c), from_segment(p, c, a)});
    return inside ? -d : d;
}

// A straight arrow from s to e, width w, head h, at point p: a bar and a triangular head in the
// arrow's frame (u along, v across), edges soft over 0.005.
inline sample_t arrow(glm::vec2 s, glm::vec2 e, float w, float h, glm::vec4 c, glm::vec2 p) {
    constexpr float a = 0.005f;
    const float length = glm::length(e - s);
    const glm::vec2 along = (e - s) / length;
    const glm::vec2 right(along.y, -along.x);
    const float u = glm::dot(p - s, along);
    const float v = glm::dot(p - s, right);
    const float head = std::min(h, length);
    const float body = std::max({std::abs(v) - (0.5f * w - a), a - u, u - (length - head - a)});
    // The head: the largest distance to its three edge lines.
    const glm::vec2 q(u, v), t0(length - head - a, a - w), t1(length - a, 0), t2(length - head - a, w - a);
    const auto beyond = [&](glm::vec2 from, glm::vec2 to) {
        const glm::vec2 n = glm::normalize(glm::vec2(to.y - from.y, from.x - to.x));
        const glm::vec2 centre = (t0 + t1 + t2) / 3.0f;
        return glm::dot(q - from, glm::dot(centre - from, n) > 0 ? -n : n);
    };
    const float tip = std::max({beyond(t0, t1), beyond(t1, t2), beyond(t2, t0)});
    const float d = std::min(body, tip);
    return {{c.r, c.g, c.b, c.a * std::max(0.0f, 1 - std::max(0.0f, d) / a)}, from_band(d, 0, a)};
}

// The marker ring at shape point s (units of its size, centre at 0), with q the point and centre
// the marker's centre in normalised device coordinates (y up); scale turns shape units into the
// caller's units for the edge distance.
inline sample_t player_marker(glm::vec2 s, glm::vec2 q, glm::vec2 centre, glm::vec4 primary,
                              glm::vec4 secondary, float phase, float cutout, float scale) {
    const float r = glm::length(s);
    float t = smooth(0.4f, 0.6f, r) - smooth(0.8f, 1.0f, r);
    const float alpha = std::atan2(s.y, s.x) + pi;
    const float start = (phase - std::floor(phase)) * 2 * pi;
    const float width = pi / 2;
    const bool in_sector = start + width >= 2 * pi ? (alpha > start || alpha < width - (2 * pi - start))
                                                   : (alpha >= start && alpha <= start + width);
    float m = 0;
    if (in_sector) {
        const float turned = alpha - start + pi;
        m = (turned - 2 * pi * std::floor(turned / (2 * pi)) - pi) / width;
    }
    // The sector's ends, and the gap's sides at `limit` from straight up.
    float edge = std::min(from_ray(s, start - pi), from_ray(s, start + width - pi)) * scale;
    const glm::vec2 towards = q - centre;
    const float limit = 1 - 0.48f * cutout;
    if (glm::length(towards) > 0) {
        if (glm::normalize(towards).y > limit)
            t = 0;
        if (cutout > 0) {
            const float side = std::acos(limit);
            edge = std::min({edge, from_ray(towards, pi / 2 - side) / glm::length(towards) * r * scale,
                             from_ray(towards, pi / 2 + side) / glm::length(towards) * r * scale});
        }
    }
    const glm::vec4 mixed = primary + (secondary - primary) * m;
    return {{mixed.r, mixed.g, mixed.b, 0.5f * t}, edge};
}

// A rectangle between corners a and b; style 0 none, 1 solid, 2 diagonal stripes.
inline sample_t rectangle(glm::vec2 a, glm::vec2 b, glm::vec4 c, int style, glm::vec2 p) {
    const glm::vec2 lo = glm::min(a, b), hi = glm::max(a, b);
    const bool inside = p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y;
    const float edge =
        std::min({std::abs(p.x - lo.x), std::abs(p.x - hi.x), std::abs(p.y - lo.y), std::abs(p.y - hi.y)});
    if (!inside)
        return {{}, edge};
    // Fractions along y and along x.
    const glm::vec2 shape((p.y - a.y) / (b.y - a.y), (p.x - a.x) / (b.x - a.x));
    const float k = style == 1   ? 1.0f
                    : style == 2 ? std::max(0.0f, std::sin(16 * 3.14159f * (shape.x + shape.y)))
                                 : 0.0f;
    return {{c.r, c.g, c.b, c.a * k}, edge};
}

// A circle round a through rim point b with line width lw and its arc between the angles (radians)
// measured from b's direction.
inline sample_t circle(glm::vec2 a, glm::vec2 b, glm::vec4 c, int style, float lw, float start, float end,
                       glm::vec2 p) {
    const glm::vec2 rim = b - a, rel = p - a;
    const float r = glm::length(rim);
    const float feather = lw / 10;
    const float d = glm::length(rel) - r;
    const float k = style == 1   ? 1.0f
                    : style == 2 ? std::max(0.0f, std::sin(16 * 3.14159f * glm::dot(rel, rim) / (r * r)))
                                 : 0.0f;
    const glm::vec4 fill(c.r, c.g, c.b, c.a * k);
    const float t = lw / 2 - feather;
    const float e = std::abs(d) - t;
    const float fade = 1 - smooth(0, feather, e);
    glm::vec4 out = e < 0 ? c : d < 0 ? fill + (c - fill) * fade : glm::vec4(c.r, c.g, c.b, c.a * fade);
    const float angle = std::atan2(cross(rim, rel), glm::dot(rim, rel));
    if (angle < start || angle > end)
        out = glm::vec4(0.0f);
    const float base = std::atan2(rim.y, rim.x);
    const float edge = std::min(
        {from_band(std::abs(d), t, t + feather), from_ray(rel, base + start), from_ray(rel, base + end)});
    return {out, edge};
}

// A box from lo to hi with corner radius, feather and colour, and the pointer triangle when given
// (its corners placed as the label's pointer rules say).
inline sample_t box(glm::vec2 lo, glm::vec2 hi, float radius, float feather, glm::vec4 c, bool pointer,
                    glm::vec2 t0, glm::vec2 t1, glm::vec2 t2, glm::vec2 p) {
    const glm::vec2 centre = (lo + hi) / 2.0f, size = glm::abs(hi - lo);
    const glm::vec2 q = glm::abs(p - centre) - size / 2.0f + radius;
    float d = std::min(std::max(q.x, q.y), 0.0f) + glm::length(glm::max(q, glm::vec2(0.0f))) - radius;
    if (pointer)
        d = std::min(d, triangle_distance(p, t0, t1, t2));
    return {{c.r, c.g, c.b, c.a * smooth(-feather, 0, -d)}, from_band(d, 0, feather)};
}

// A straight wide line from s to e of half-width w (colour c times the vertex colour vc), sides
// soft over fy and the last fx faded out.
inline sample_t straight_line(glm::vec2 s, glm::vec2 e, float w, glm::vec4 c, glm::vec4 vc, glm::vec2 feather,
                              glm::vec2 p) {
    const float length = glm::length(e - s);
    const glm::vec2 along = (e - s) / length;
    const float u = glm::dot(p - s, along);
    const float v = cross(along, p - s);
    const float edge = std::min({std::abs(u), std::abs(u - length), std::abs(u - (length - feather.x)),
                                 std::abs(std::abs(v) - w), std::abs(std::abs(v) - (w - feather.y))});
    if (u < 0 || u > length || std::abs(v) > w)
        return {{}, edge};
    const float across = 1 - smooth(w - feather.y, w, std::abs(v));
    const float fade = 1 - smooth(length - feather.x, length, u);
    const glm::vec4 color = c * vc;
    return {{color.r, color.g, color.b, color.a * across * fade}, edge};
}

inline sample_t triangle(glm::vec2 a, glm::vec2 b, glm::vec2 c, glm::vec4 color, glm::vec2 p) {
    const float d = triangle_distance(p, a, b, c);
    return {d <= 0 ? color : glm::vec4(0.0f), std::abs(d)};
}

} // namespace shape_reference
