/*
 * Models a synthetic football scene: cameras placed around a pitch, and players and a ball that
 * move along smooth paths. Positions use a frame with z up and the ground at z = 0; yaw 0 looks
 * along +y, and positive tilt looks down. A point goes through camera rotation, perspective
 * division and lens distortion to reach raw picture coordinates, and ground_at runs the same chain
 * backwards. Motion is fixed when paths_t is built from a seed, so at() can be asked for times in
 * any order.
 */
#include "scene.hpp"

#include <cmath>
#include <random>

namespace demo {

namespace {

constexpr double pi = 3.14159265358979323846;

double radians(double degrees) {
    return degrees * pi / 180.0;
}

vec3 cross(vec3 a, vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

vec3 operator+(vec3 a, vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
vec3 operator-(vec3 a, vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
vec3 operator*(double s, vec3 a) {
    return {s * a.x, s * a.y, s * a.z};
}

vec3 operator*(const mat3& m, vec3 a) {
    return {m[0][0] * a.x + m[0][1] * a.y + m[0][2] * a.z, m[1][0] * a.x + m[1][1] * a.y + m[1][2] * a.z,
            m[2][0] * a.x + m[2][1] * a.y + m[2][2] * a.z};
}

mat3 operator*(const mat3& a, const mat3& b) {
    mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r][c] += a[r][k] * b[k][c];
    return m;
}

mat3 transpose(const mat3& m) {
    mat3 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t[r][c] = m[c][r];
    return t;
}

// Cofactors divided by the determinant, so the matrix must have a nonzero determinant.
mat3 inverse(const mat3& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
             {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
             {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

namespace {

// Distance from the lens centre in height units, 1 at the corners of a centred picture.
double lens_radius(const lens_t& lens, double dx, double dy) {
    const double x = lens.aspect * dx;
    return std::sqrt((x * x + dy * dy) * 4.0 / (lens.aspect * lens.aspect + 1.0));
}

} // namespace

std::array<double, 2> lens_t::distort(std::array<double, 2> q) const {
    const double dx = q[0] - cx, dy = q[1] - cy;
    const double r = lens_radius(*this, dx, dy);
    if (r < 1e-12)
        return q;
    // With k1 = -0.05, k2 = 0.01 and scale 1, a corner at r = 1 moves to 0.96. Multiplying both
    // offsets by rd / r keeps the direction from the centre, and the early return above avoids 0 /
    // 0 there.
    const double rd = scale * (r + k1 * r * r * r + k2 * r * r * r * r * r);
    return {cx + dx * rd / r, cy + dy * rd / r};
}

std::array<double, 2> lens_t::undistort(std::array<double, 2> p) const {
    const double dx = p[0] - cx, dy = p[1] - cy;
    const double rd = lens_radius(*this, dx, dy);
    if (rd < 1e-12)
        return p;
    // Newton on scale (r + k1 r^3 + k2 r^5) = rd, run to convergence.
    const double rho = rd / scale;
    // The undistorted guess is close because the polynomial terms are small. For rho = 0.96 with
    // k1 = -0.05 and k2 = 0.01, the first step already gives about 0.9999, against an exact 1.
    double r = rho;
    for (int step = 0; step < 50; ++step) {
        const double r2 = r * r;
        const double next =
            r - ((k2 * r2 * r2 + k1 * r2 + 1.0) * r - rho) / (5.0 * k2 * r2 * r2 + 3.0 * k1 * r2 + 1.0);
        if (std::abs(next - r) < 1e-15) {
            r = next;
            break;
        }
        r = next;
    }
    return {cx + dx * r / rd, cy + dy * r / rd};
}

// The rows are the camera's right, down and forward axes in model coordinates, so the product with
// a model offset gives camera coordinates with z as depth. The axes are orthonormal, which lets
// ground_at invert this with a transpose.
mat3 camera_t::rotation() const {
    const double psi = radians(yaw), theta = radians(tilt);
    const vec3 forward{std::sin(psi) * std::cos(theta), std::cos(psi) * std::cos(theta), -std::sin(theta)};
    const vec3 right{std::cos(psi), -std::sin(psi), 0.0};
    const vec3 down = cross(forward, right);
    return {{{right.x, right.y, right.z}, {down.x, down.y, down.z}, {forward.x, forward.y, forward.z}}};
}

// Undoes the scaling in project: the picture centre (0.5, 0.5) maps to (0, 0, 1), straight ahead.
// focal must be in the same unit as width and height.
mat3 camera_t::texture_to_ray() const {
    const double w = width / focal, h = height / focal;
    return {{{w, 0, -0.5 * w}, {0, h, -0.5 * h}, {0, 0, 1}}};
}

// True means only that the point is in front of the camera; raw can still lie outside 0 to 1. On
// false, raw is left untouched.
bool camera_t::project(vec3 model, std::array<double, 2>& raw) const {
    const vec3 c = rotation() * (model - position);
    if (c.z <= 1e-9)
        return false;
    const std::array<double, 2> q{0.5 + focal * c.x / c.z / width, 0.5 + focal * c.y / c.z / height};
    raw = lens.distort(q);
    return true;
}

bool camera_t::ground_at(std::array<double, 2> raw, double& x, double& y) const {
    const std::array<double, 2> q = lens.undistort(raw);
    const vec3 ray = transpose(rotation()) * (texture_to_ray() * vec3{q[0], q[1], 1.0});
    // A level or rising ray never meets the ground ahead of the camera, so x and y stay unset.
    if (ray.z >= -1e-9)
        return false;
    // Solves position.z + s * ray.z = 0: from height 18 with ray.z = -0.5, s is 36.
    const double s = -position.z / ray.z;
    x = position.x + s * ray.x;
    y = position.y + s * ray.y;
    return true;
}

std::vector<camera_t> demo_cameras() {
    // A cluster on a mast behind the near touchline, sharing one centre so that the four
    // pictures stitch into one panorama; each sees 50 degrees across.
    const vec3 mast{0.0, -56.0, 18.0};
    const double focal = 640.0 / std::tan(radians(25.0));
    std::vector<camera_t> cameras;
    // Neighbours are 38 degrees apart in yaw, less than the 50 degree view, which leaves an
    // overlap for stitching.
    const double yaws[] = {-57.0, -19.0, 19.0, 57.0};
    const double tilts[] = {17.0, 23.0, 23.0, 17.0};
    const double k1s[] = {-0.05, -0.04, -0.045, -0.055};
    for (int i = 0; i < 4; ++i) {
        camera_t c;
        c.name = "cam" + std::to_string(i);
        c.h265 = i == 3;
        c.position = mast;
        c.yaw = yaws[i];
        c.tilt = tilts[i];
        c.focal = focal;
        c.lens.k1 = k1s[i];
        c.lens.k2 = 0.01;
        cameras.push_back(c);
    }
    camera_t ptz;
    ptz.name = "ptz";
    ptz.is_ptz = true;
    // Stands away from the mast, so its view differs from the cluster's by parallax as well as by
    // rotation.
    ptz.position = {20.0, -45.0, 10.0};
    ptz.yaw = -20.0;
    ptz.tilt = 12.0;
    ptz.focal = 640.0 / std::tan(radians(20.0));
    ptz.lens.k1 = -0.02;
    cameras.push_back(ptz);
    return cameras;
}

namespace {

// Uniform in [a, b) from the generator's raw output, the same on every standard library.
double uniform(std::mt19937& g, double a, double b) {
    return a + (b - a) * (double(g()) / 4294967296.0);
}

} // namespace

// The order of the random draws is part of the result: adding or moving one changes every path
// drawn after it for the same seed. Paths are stored as home team, away team, then ball, and at()
// relies on that order.
paths_t::paths_t(std::uint32_t seed) {
    std::mt19937 g(seed);
    // Home team's places (x < 0, goalkeeper first); the away team mirrors them.
    const double places[11][2] = {{-48, 0},  {-35, -20}, {-35, -7}, {-35, 7}, {-35, 20}, {-20, -18},
                                  {-20, -6}, {-20, 6},   {-20, 18}, {-8, -9}, {-8, 9}};
    for (int team = 0; team < 2; ++team)
        for (const auto& place : places) {
            // Comparing addresses works only because place is a reference into the array; a copy
            // would never match.
            const bool keeper = &place == &places[0];
            const double reach = keeper ? 0.3 : 1.0;
            path_t p{};
            p.x0 = team == 0 ? place[0] : -place[0];
            p.y0 = team == 0 ? place[1] : -place[1];
            for (int k = 0; k < 2; ++k) {
                // Two swings add up, so an outfield player strays less than 12 in x and 8 in y
                // from his place, and a keeper less than 3.6 and 2.4.
                p.ax[k] = reach * uniform(g, 2.0, 6.0);
                p.ay[k] = reach * uniform(g, 1.5, 4.0);
                // Turns a period of 15 to 60 time units into an angular frequency.
                p.wx[k] = 2 * pi / uniform(g, 15.0, 60.0);
                p.wy[k] = 2 * pi / uniform(g, 15.0, 60.0);
                p.px[k] = uniform(g, 0.0, 2 * pi);
                p.py[k] = uniform(g, 0.0, 2 * pi);
            }
            _paths.push_back(p);
        }
    path_t ball{};
    // The ball swings at most 42 in x and 26 in y.
    ball.ax = {30.0, 12.0};
    ball.ay = {18.0, 8.0};
    for (int k = 0; k < 2; ++k) {
        ball.wx[k] = 2 * pi / uniform(g, 20.0, 45.0);
        ball.wy[k] = 2 * pi / uniform(g, 15.0, 35.0);
        ball.px[k] = uniform(g, 0.0, 2 * pi);
        ball.py[k] = uniform(g, 0.0, 2 * pi);
    }
    _paths.push_back(ball);
}

std::vector<item_t> paths_t::at(double t) const {
    std::vector<item_t> items;
    items.reserve(_paths.size());
    for (std::size_t i = 0; i < _paths.size(); ++i) {
        const path_t& p = _paths[i];
        item_t item;
        double vx = 0, vy = 0;
        item.x = p.x0;
        item.y = p.y0;
        for (int k = 0; k < 2; ++k) {
            item.x += p.ax[k] * std::sin(p.wx[k] * t + p.px[k]);
            item.y += p.ay[k] * std::sin(p.wy[k] * t + p.py[k]);
            // The exact derivative of the sine term above, so speed needs no earlier sample.
            vx += p.ax[k] * p.wx[k] * std::cos(p.wx[k] * t + p.px[k]);
            vy += p.ay[k] * p.wy[k] * std::cos(p.wy[k] * t + p.py[k]);
        }
        item.speed = std::sqrt(vx * vx + vy * vy);
        // The last path is the ball, with id 0. Players get ids from 1: index 13 becomes team 2,
        // number 3, id 14.
        if (i + 1 == _paths.size()) {
            item.id = 0;
        } else {
            item.team = int(i / 11) + 1;
            item.number = int(i % 11) + 1;
            item.id = int(i) + 1;
        }
        items.push_back(item);
    }
    return items;
}

} // namespace demo
