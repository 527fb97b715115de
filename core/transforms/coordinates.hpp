#pragma once

// The coordinate spaces of a player view. Each space is its own point type, so that a point
// cannot be used in the wrong space; conversions are in Coordinates::PlayerViewTransform.

#include <boost/describe/enum.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace korvane::coordinates {

// User-interface points: ui_scale units per window pixel.
struct user_interface : glm::vec2 {
    using glm::vec2::vec2;
    user_interface() = default;
    explicit user_interface(const glm::vec2& p) : glm::vec2(p) {}
};

// Window pixels, origin at the top-left, y downward.
struct Window : glm::vec2 {
    using glm::vec2::vec2;
    Window() = default;
    explicit Window(const glm::vec2& p) : glm::vec2(p) {}
};

// Normalised device coordinates of the viewport, x right and y up; z is the projection's depth.
struct Viewport : glm::vec3 {
    using glm::vec3::vec3;
    Viewport() = default;
    explicit Viewport(const glm::vec3& p) : glm::vec3(p) {}
};

// The virtual camera: x right, y up, z forward.
struct VirtualCamera : glm::vec3 {
    using glm::vec3::vec3;
    VirtualCamera() = default;
    explicit VirtualCamera(const glm::vec3& p) : glm::vec3(p) {}
};

// The calibrated physical camera (x right, y down, z forward) when the view simulates PTZ,
// otherwise the plane z = 1 holding the camera pictures side by side. A point stands for its ray.
struct Camera : glm::vec3 {
    using glm::vec3::vec3;
    Camera() = default;
    explicit Camera(const glm::vec3& p) : glm::vec3(p) {}
};

// The field model in metres: ground z = 0, z up.
struct Model : glm::vec3 {
    using glm::vec3::vec3;
    Model() = default;
    explicit Model(const glm::vec3& p) : glm::vec3(p) {}
};

// A ground position in metres.
struct Field : glm::vec2 {
    using glm::vec2::vec2;
    Field() = default;
    explicit Field(const glm::vec2& p) : glm::vec2(p) {}
};

// The camera image plane turned upright and normalised to a 90 degree square, 0..1.
struct Surface : glm::vec2 {
    using glm::vec2::vec2;
    Surface() = default;
    explicit Surface(const glm::vec2& p) : glm::vec2(p) {}
};

// A ray's direction as x = pan about the vertical and y = tilt (downward), radians, in the
// neutral frame.
struct PanTilt : glm::vec2 {
    using glm::vec2::vec2;
    PanTilt() = default;
    explicit PanTilt(const glm::vec2& p) : glm::vec2(p) {}
};

// A ray's direction after the upright correction as x = azimuth (to the right) and
// y = elevation (downward), degrees.
struct Polar : glm::vec2 {
    using glm::vec2::vec2;
    Polar() = default;
    explicit Polar(const glm::vec2& p) : glm::vec2(p) {}
};

// A point of one camera's texture, 0..1 from the top-left.
struct subtex_coord {
    std::size_t camera = 0;
    glm::vec2 point{0.0f, 0.0f};

    subtex_coord() = default;
    subtex_coord(std::size_t camera_index, glm::vec2 p) : camera(camera_index), point(p) {}
};

// Without lens distortion.
struct TextureRectified : subtex_coord {
    using subtex_coord::subtex_coord;
};

// As the decoded picture has it, lens distortion included.
struct TextureRaw : subtex_coord {
    using subtex_coord::subtex_coord;
};

// The spaces in which the renderers draw.
enum class coordinate_system_t {
    model = 0,
    field = 1,
    surface = 2,
    viewport = 3,
    window = 4,
    camera = 5,
    virtual_camera = 6
};
BOOST_DESCRIBE_ENUM(coordinate_system_t, model, field, surface, viewport, window, camera, virtual_camera)

std::string to_string(coordinate_system_t system);
// The name, for traces and logs.
std::ostream& operator<<(std::ostream& out, coordinate_system_t system);

// "(x, y)" and "(x, y, z)".
std::ostream& operator<<(std::ostream& out, const glm::vec2& p);
std::ostream& operator<<(std::ostream& out, const glm::vec3& p);
// The camera index, ": " and the point.
std::ostream& operator<<(std::ostream& out, const subtex_coord& p);

} // namespace korvane::coordinates

namespace korvane {

template <typename Point> struct generic_rect_t {
    Point top_left;
    Point bottom_right;

    friend bool operator==(const generic_rect_t&, const generic_rect_t&) = default;
};

// "[", the first corner, ", ", the second corner, "]".
template <typename Point> std::ostream& operator<<(std::ostream& out, const generic_rect_t<Point>& rect) {
    using korvane::coordinates::operator<<;
    return out << "[" << rect.top_left << ", " << rect.bottom_right << "]";
}

} // namespace korvane
