#pragma once

// The demo site's scene and cameras: a pitch with players and a ball on smooth paths, seen by
// pinhole cameras with a radial polynomial lens. The maths here is the generator's own (double
// precision, no client code), so that the client's geometry can be checked against it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

constexpr double pitch_length = 105.0;
constexpr double pitch_width = 68.0;

struct vec3 {
    double x = 0, y = 0, z = 0;
};

// Row-major 3x3.
using mat3 = std::array<std::array<double, 3>, 3>;

vec3 operator+(vec3 a, vec3 b);
vec3 operator-(vec3 a, vec3 b);
vec3 operator*(double s, vec3 a);
vec3 operator*(const mat3& m, vec3 a);
mat3 operator*(const mat3& a, const mat3& b);
mat3 transpose(const mat3& m);
mat3 inverse(const mat3& m);

struct lens_t {
    double k1 = 0, k2 = 0, cx = 0.5, cy = 0.5, scale = 1, aspect = 16.0 / 9.0;

    // Texture coordinates, 0..1 from the top-left: the raw (recorded) point of a
    // distortion-free one and back.
    std::array<double, 2> distort(std::array<double, 2> q) const;
    std::array<double, 2> undistort(std::array<double, 2> p) const;
};

struct camera_t {
    std::string name;
    bool is_ptz = false;
    bool h265 = false;
    int width = 1280;
    int height = 720;
    vec3 position;
    // Degrees: yaw from the +y axis towards +x, tilt downwards.
    double yaw = 0, tilt = 0;
    double focal = 0; // pixels
    lens_t lens;

    // Model (metres, z up) to camera coordinates (x right, y down, z forward).
    mat3 rotation() const;
    // Distortion-free texture point (u, v, 1) to a camera ray.
    mat3 texture_to_ray() const;
    // The raw texture point at which a model point is seen; false behind the camera.
    bool project(vec3 model, std::array<double, 2>& raw) const;
    // The ground point (z = 0) seen at a raw texture point; false above the horizon.
    bool ground_at(std::array<double, 2> raw, double& x, double& y) const;
};

// The four fixed cameras of the panorama, then the PTZ camera.
std::vector<camera_t> demo_cameras();

struct item_t {
    int id = 0; // 0 is the ball
    int team = 0;
    int number = 0;
    double x = 0, y = 0;
    double speed = 0;
};

// Players and the ball at t seconds; each path is a sum of slow sines set by the seed.
class paths_t {
public:
    explicit paths_t(std::uint32_t seed);
    std::vector<item_t> at(double t) const;

private:
    struct path_t {
        double x0, y0;
        std::array<double, 2> ax, ay, wx, wy, px, py;
    };
    std::vector<path_t> _paths; // 22 players, then the ball
};

// Disc radii in metres.
constexpr double player_radius = 0.9;
constexpr double ball_radius = 0.4;

// Team colours as RGB.
constexpr std::array<std::array<int, 3>, 2> team_rgb{{{220, 40, 40}, {40, 70, 230}}};
constexpr std::array<int, 3> ball_rgb{250, 210, 0};

} // namespace demo
