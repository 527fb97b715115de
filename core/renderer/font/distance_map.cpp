#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/font/distance_field_font.hpp"

// The anti-aliased Euclidean distance transform: each texel's grey value says how much of it an
// outline covers, and the distance to the outline is found to sub-texel precision by sweeping
// the offset to the nearest edge texel across the image (an 8-neighbour vector propagation) and
// measuring, at that edge texel, how far its outline lies from its centre along the gradient.

namespace korvane {

namespace {

constexpr double far_away = 1e6;

// Sobel-like gradient of the coverage at edge texels (0 < coverage < 1), normalised; zero
// elsewhere and on the image border.
void compute_gradient(const std::vector<double>& img, int w, int h, std::vector<double>& gx,
                      std::vector<double>& gy) {
    const double s2 = std::sqrt(2.0);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int k = y * w + x;
            if (!(img[k] > 0.0 && img[k] < 1.0))
                continue;
            const double dx = -img[k - w - 1] - s2 * img[k - 1] - img[k + w - 1] + img[k - w + 1] +
                              s2 * img[k + 1] + img[k + w + 1];
            const double dy = -img[k - w - 1] - s2 * img[k - w] - img[k - w + 1] + img[k + w - 1] +
                              s2 * img[k + w] + img[k + w + 1];
            const double length = std::sqrt(dx * dx + dy * dy);
            gx[k] = length > 0 ? dx / length : dx;
            gy[k] = length > 0 ? dy / length : dy;
        }
}

// Distance from a texel's centre to the outline crossing it, for coverage a and the outline's
// normal (gx, gy): the outline is a straight line cutting off area a of the unit square.
double edge_distance(double gx, double gy, double a) {
    if (gx == 0 || gy == 0)
        return 0.5 - a;
    const double length = std::sqrt(gx * gx + gy * gy);
    gx = std::abs(gx / length);
    gy = std::abs(gy / length);
    if (gx < gy)
        std::swap(gx, gy);
    const double a1 = 0.5 * gy / gx;
    if (a < a1)
        return 0.5 * (gx + gy) - std::sqrt(2.0 * gx * gy * a);
    if (a < 1.0 - a1)
        return (0.5 - a) * gx;
    return -0.5 * (gx + gy) + std::sqrt(2.0 * gx * gy * (1.0 - a));
}

struct transform_t {
    const std::vector<double>& img;
    const std::vector<double>& gx;
    const std::vector<double>& gy;
    int w;
    std::vector<int> ox, oy; // offset from a texel to its nearest edge texel
    std::vector<double> dist;

    // Distance from texel `to` through the nearest edge texel of `from` (at offset (xc, yc) from
    // `from`), which lies at offset (xi, yi) from `to`.
    double through(int from, int xc, int yc, int xi, int yi) const {
        const int closest = from - xc - yc * w;
        const double a = std::clamp(img[closest], 0.0, 1.0);
        if (a == 0.0)
            return far_away;
        const double di = std::sqrt(double(xi) * xi + double(yi) * yi);
        const double df = di == 0 ? edge_distance(gx[closest], gy[closest], a) : edge_distance(xi, yi, a);
        return di + df;
    }

    // Tries the neighbour at (dx, dy) from texel i (the neighbour is i - dx - dy * w).
    bool relax(int i, int dx, int dy) {
        constexpr double epsilon = 1e-3;
        if (!(dist[i] > 0))
            return false;
        const int c = i - dx - dy * w;
        const int nx = ox[c] + dx, ny = oy[c] + dy;
        const double d = through(c, ox[c], oy[c], nx, ny);
        if (d < dist[i] - epsilon) {
            ox[i] = nx;
            oy[i] = ny;
            dist[i] = d;
            return true;
        }
        return false;
    }
};

// Distances of every texel to the outline, 0 inside (coverage 1), by repeated forward and
// backward sweeps until nothing changes; each sweep is linear in the texel count.
std::vector<double> edtaa3(const std::vector<double>& img, const std::vector<double>& gx,
                           const std::vector<double>& gy, int w, int h) {
    const std::size_t n = std::size_t(w) * h;
    transform_t t{img, gx, gy, w, std::vector<int>(n, 0), std::vector<int>(n, 0), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        if (img[i] <= 0.0)
            t.dist[i] = far_away;
        else if (img[i] < 1.0)
            t.dist[i] = edge_distance(gx[i], gy[i], img[i]);
        else
            t.dist[i] = 0.0;
    }
    bool changed = true;
    while (changed) {
        changed = false;
        // Downwards: from above and the left, then back from the right.
        for (int y = 1; y < h; ++y) {
            const int row = y * w;
            changed |= t.relax(row, 0, 1);
            if (w > 1)
                changed |= t.relax(row, -1, 1);
            for (int x = 1; x < w - 1; ++x) {
                const int i = row + x;
                changed |= t.relax(i, 1, 0);
                changed |= t.relax(i, 1, 1);
                changed |= t.relax(i, 0, 1);
                changed |= t.relax(i, -1, 1);
            }
            if (w > 1) {
                const int i = row + w - 1;
                changed |= t.relax(i, 1, 0);
                changed |= t.relax(i, 1, 1);
                changed |= t.relax(i, 0, 1);
            }
            for (int x = w - 2; x >= 0; --x)
                changed |= t.relax(row + x, -1, 0);
        }
        // Upwards: from below and the right, then back from the left.
        for (int y = h - 2; y >= 0; --y) {
            const int row = y * w;
            if (w > 1) {
                const int i = row + w - 1;
                changed |= t.relax(i, 0, -1);
                changed |= t.relax(i, 1, -1);
            }
            for (int x = w - 2; x > 0; --x) {
                const int i = row + x;
                changed |= t.relax(i, -1, 0);
                changed |= t.relax(i, -1, -1);
                changed |= t.relax(i, 0, -1);
                changed |= t.relax(i, 1, -1);
            }
            if (w > 1) {
                changed |= t.relax(row, -1, 0);
                changed |= t.relax(row, -1, -1);
            }
            changed |= t.relax(row, 0, -1);
            for (int x = 1; x < w; ++x)
                changed |= t.relax(row + x, 1, 0);
        }
    }
    for (double& d : t.dist)
        d = std::max(d, 0.0);
    return std::move(t.dist);
}

} // namespace

void generate_distance_map(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height) {
    const std::size_t n = std::size_t(width) * height;
    if (n == 0 || bytes.size() < n)
        return;
    int mn = 255, mx = -255;
    for (std::size_t i = 0; i < n; ++i) {
        mn = std::min(mn, int(bytes[i]));
        mx = std::max(mx, int(bytes[i]));
    }
    // An atlas of one value has no outline.
    if (mx <= 0)
        mx = 1;
    // Texels farther than the clamp reaches from every outline come out 0 whatever the exact
    // distance, so the transforms run only over the box round the texels above the background.
    constexpr int reach = 10;
    int x_lo = int(width), y_lo = int(height), x_hi = -1, y_hi = -1;
    for (int y = 0; y < int(height); ++y)
        for (int x = 0; x < int(width); ++x)
            if (int(bytes[std::size_t(y) * width + x]) > mn) {
                x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
                y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
            }
    if (x_hi < 0) {
        // No outline: all background, as far from an edge as can be.
        std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(n), uint8_t(0));
        return;
    }
    x_lo = std::max(x_lo - reach, 0), y_lo = std::max(y_lo - reach, 0);
    x_hi = std::min(x_hi + reach, int(width) - 1), y_hi = std::min(y_hi + reach, int(height) - 1);
    const int w = x_hi - x_lo + 1, h = y_hi - y_lo + 1;
    const std::size_t m = std::size_t(w) * h;
    std::vector<double> v(m);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[std::size_t(y) * w + x] =
                double(int(bytes[std::size_t(y + y_lo) * width + x + x_lo]) - mn) / mx;
    std::vector<double> gx(m, 0.0), gy(m, 0.0);
    compute_gradient(v, w, h, gx, gy);
    const auto outside = edtaa3(v, gx, gy, w, h);
    for (double& value : v)
        value = 1.0 - value;
    std::fill(gx.begin(), gx.end(), 0.0);
    std::fill(gy.begin(), gy.end(), 0.0);
    compute_gradient(v, w, h, gx, gy);
    const auto inside = edtaa3(v, gx, gy, w, h);
    std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(n), uint8_t(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const double d = std::clamp(128.0 + 16.0 * (outside[i] - inside[i]), 0.0, 255.0);
            bytes[std::size_t(y + y_lo) * width + x + x_lo] = uint8_t(255 - int(d));
        }
}

} // namespace korvane
