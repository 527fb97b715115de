/*
 * Checks the conversions between the coordinate spaces, from user interface and window points
 * through viewport, camera and model to textures and the ground. Single tests compare one step or
 * layout with values worked out by hand. Others compare the drawing matrices with the chain of
 * conversions, since both have to place a point at the same spot. The last test sends points from
 * each space through every other space and back, in every display mode that can reach them.
 * Display mode, calibration, layout and view state all change the outcome, so the tests set them
 * before converting.
 */
#include "transforms/player_view_transform.hpp"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using namespace korvane::coordinates;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;

namespace {

constexpr DisplayMode all_modes[] = {DisplayMode::raw_video, DisplayMode::lens_corrected,
                                     DisplayMode::simulated_ptz, DisplayMode::simulated_ptz_lens};

// A camera 30 m behind and 10 m above the field origin, looking at it.
// A roll turns its picture about the optical axis.
korvane::field_calibration_t looking_at_origin(float roll = 0) {
    // The columns of a glm matrix are written one after another, so this turns x towards y by the
    // roll.
    const glm::mat3 rolled(glm::vec3(std::cos(roll), std::sin(roll), 0),
                           glm::vec3(-std::sin(roll), std::cos(roll), 0), glm::vec3(0, 0, 1));
    // The three vectors are the camera's axes in model coordinates: x to the right, y down and z
    // towards the origin. Transposing them gives the rotation from model to camera.
    const glm::mat3 rotation =
        rolled * glm::transpose(glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, -0.3162278f, -0.9486833f),
                                          glm::vec3(0, 0.9486833f, -0.3162278f)));
    // The distance is sqrt(30 * 30 + 10 * 10) = 31.622776. The roll is applied to the translation
    // as well as the rotation; otherwise it would move the camera away from (0, -30, 10) instead
    // of only turning its picture.
    return korvane::field_calibration_t(rotation, rolled * glm::vec3(0, 0, 31.622776f), {1, 1});
}

PlayerViewTransform hd_cameras(std::size_t n) {
    PlayerViewTransform transform(n);
    for (std::size_t i = 0; i < n; ++i)
        transform.set_camera_size(i, {1920, 1080});
    return transform;
}

// Divides by w, because the matrices compared here may contain a perspective projection.
glm::vec3 apply(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 q = m * glm::vec4(p, 1);
    return glm::vec3(q) / q.w;
}

template <int N>
void expect_near(const glm::vec<N, float>& actual, const glm::vec<N, float>& expected, float tolerance,
                 const std::string& name) {
    // The tolerance is absolute up to a magnitude of 1 and relative beyond it: 1e-5 allows 3e-4
    // around an expected 30. A tolerance of 0 asks for equality.
    for (int i = 0; i < N; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i])))
            << name << ", component " << i;
}

} // namespace

TEST(Conversions, WindowViewportAndUserInterface) {
    PlayerViewTransform transform(1);
    transform.set_viewport({100, 50}, {800, 400}, false);
    struct case_t {
        Window window;
        Viewport viewport;
    };
    // The corners and the centre of a viewport at (100, 50) with size (800, 400). Window y grows
    // downwards and viewport y upwards; a window point has no depth and comes out at 0.2.
    for (const case_t& c : std::vector<case_t>{
             {{100, 50}, {-1, 1, 0.2f}}, {{900, 450}, {1, -1, 0.2f}}, {{500, 250}, {0, 0, 0.2f}}}) {
        expect_near<3>(transform.to<Viewport>(c.window), c.viewport, 1e-6f, "to viewport");
        expect_near<2>(transform.to<Window>(c.viewport), c.window, 1e-6f, "to window");
    }
    // The window matrix agrees: the top-left corner is (-1, 1), or (-1, -1) for a flipped target.
    expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::window), {100, 50, 0}), {-1, 1, 0},
                   1e-6f, "matrix");
    expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::window), {900, 450, 0}), {1, -1, 0},
                   1e-6f, "matrix");
    transform.set_viewport({100, 50}, {800, 400}, true);
    expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::window), {100, 50, 0}), {-1, -1, 0},
                   1e-6f, "flipped");
    // The target is still flipped here, and viewport points then only change the sign of y.
    EXPECT_EQ(transform.calc_modelview(coordinate_system_t::viewport),
              glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0),
                        glm::vec4(0, 0, 0, 1)));

    transform.set_viewport({0, 0}, {1000, 500}, false);
    transform.view_state().ui_flip_y = true;
    transform.view_state().ui_scale = {2, 0.5f};
    // The interface counts y from the bottom and is scaled per axis: x = 10 * 2 = 20 and y = (500
    // - 100) * 0.5 = 200.
    expect_near<2>(transform.to<user_interface>(Window(10, 100)), {20, 200}, 1e-6f, "ui flip");
    expect_near<2>(transform.to<Window>(user_interface(20, 200)), {10, 100}, 1e-6f, "ui flip back");
}

TEST(Conversions, VirtualProjection) {
    // view_f = (1, 2) from a 2:1 viewport.
    struct case_t {
        std::string name;
        DisplayMode mode;
        bool flip_y;
        Viewport expected;
    };
    // Flat modes: T(o) Y P_v, then Y on the right for a flipped target, with o = (0.1, -0.2).
    const std::vector<case_t> cases = {
        {"simulated_ptz", DisplayMode::simulated_ptz, false, {0.125f, 0.1f, 0.5075377f}},
        {"lens_corrected", DisplayMode::lens_corrected, false, {0.225f, -0.3f, 0.5075377f}},
        {"lens_corrected, flip_y", DisplayMode::lens_corrected, true, {0.225f, -0.1f, 0.5075377f}},
    };
    // For the point (0.5, 0.2, 4), view_f gives x = 0.5 / 4 = 0.125 and y = 2 * 0.2 / 4 = 0.1,
    // which simulated_ptz keeps. The flat mode negates y and adds the offset: 0.125 + 0.1 = 0.225
    // and -0.1 - 0.2 = -0.3. A flipped target negates y once more, so 0.1 - 0.2 = -0.1.
    for (const case_t& c : cases) {
        PlayerViewTransform transform(1);
        transform.set_viewport({0, 0}, {1000, 500}, c.flip_y);
        transform.set_display_mode(c.mode);
        // Set for every case, although simulated_ptz is expected to ignore it.
        transform.view_state().surface_offset = {0.1f, -0.2f};
        expect_near<2>(transform.view_f(), {1, 2}, 1e-6f, c.name);
        expect_near<3>(transform.to<Viewport>(VirtualCamera(0.5f, 0.2f, 4)), c.expected, 1e-6f, c.name);
    }
}

TEST(Conversions, FlatLayouts) {
    struct case_t {
        std::string name;
        std::vector<korvane::Size2D> sizes;
        std::optional<std::vector<std::vector<std::size_t>>> layout;
        TextureRectified texture;
        Camera camera;
    };
    const std::vector<korvane::Size2D> mixed = {{1920, 1080}, {1440, 1080}, {1080, 1080}};
    // Rows {1} and {0, 2}: sums 4/3 and 25/9, layout height T = 3/4 + 9/25 = 1.11.
    const std::vector<std::vector<std::size_t>> rows = {{1}, {0, 2}};
    // Without a layout each picture is 2 high and twice its aspect wide, and the strip is centred
    // on x = 0. Two 16:9 cameras therefore run from -3.5555556 to 3.5555556, with the centre of
    // camera 1 at 1.7777778.
    const std::vector<case_t> cases = {
        {"strip, camera 1 centre",
         {{1920, 1080}, {1920, 1080}},
         std::nullopt,
         {1, {0.5f, 0.5f}},
         {1.7777778f, 0, 1}},
        {"strip, camera 0 corner",
         {{1920, 1080}, {1920, 1080}},
         std::nullopt,
         {0, {0, 0}},
         {-3.5555556f, -1, 1}},
        {"strip, mixed aspects", mixed, std::nullopt, {2, {1, 1}}, {1.7777778f + 1.3333333f + 1, 1, 1}},
        {"layout, first row", mixed, rows, {1, {0.25f, 0.5f}}, {-0.5f, -1.11f + 0.75f, 1}},
        {"layout, second row, second place", mixed, rows, {2, {0.5f, 0.5f}}, {0.5f, 0.75f, 1}},
        {"layout, second row, first place", mixed, rows, {0, {0, 0}}, {-1, 0.39f, 1}},
        // A camera that no row names gets a row of its own below the others.
        {"layout, unnamed camera",
         {{1920, 1080}, {1920, 1080}},
         std::vector<std::vector<std::size_t>>{{0}},
         {1, {1, 1}},
         {1, 1.125f, 1}},
        {"layout, named beside an unnamed one",
         {{1920, 1080}, {1920, 1080}},
         std::vector<std::vector<std::size_t>>{{0}},
         {0, {0, 0}},
         {-1, -1.125f, 1}},
    };
    for (const case_t& c : cases) {
        PlayerViewTransform transform(c.sizes.size());
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            transform.set_camera_size(i, c.sizes[i]);
        transform.set_raw_layout(c.layout);
        expect_near<3>(transform.to<Camera>(c.texture), c.camera, 1e-6f, c.name);
        // The way back also has to find the camera again, since a ray does not carry its index.
        const TextureRectified back = transform.to<TextureRectified>(c.camera);
        EXPECT_EQ(back.camera, c.texture.camera) << c.name;
        expect_near<2>(back.point, c.texture.point, 1e-5f, c.name);
    }
}

TEST(Conversions, NearestCameraWins) {
    // Without cameras the ray's own x and y, as camera 0.
    const TextureRectified none = PlayerViewTransform(0).to<TextureRectified>(Camera(0.3f, 0.4f, 1));
    EXPECT_EQ(none.camera, 0u);
    expect_near<2>(none.point, {0.3f, 0.4f}, 0, "no cameras");

    // Camera 1 sees exactly what camera 0 sees: the tie goes to camera 0.
    PlayerViewTransform transform = hd_cameras(2);
    transform.set_field_calibration(looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    // Moves camera 1 by one picture width to the left. Its stripe maps u to (u + 1) / 2, so u - 1
    // ends up at u / 2, which is the stripe of camera 0.
    transform.set_perspective_transform(
        1, glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(-1, 0, 1)));
    const Camera ray = transform.to<Camera>(TextureRectified(0, {0.4f, 0.6f}));
    expect_near<3>(transform.to<Camera>(TextureRectified(1, {0.4f, 0.6f})), ray, 1e-6f, "same ray");
    EXPECT_EQ(transform.to<TextureRectified>(ray).camera, 0u);
    // Camera 1 with its own panorama stripe is nearer for a ray in its half.
    transform.set_perspective_transform(1, glm::mat3(1.0f));
    const TextureRectified right =
        transform.to<TextureRectified>(transform.to<Camera>(TextureRectified(1, {0.45f, 0.5f})));
    // With its own stripe, u = 0.45 of camera 1 lies at (0.45 + 1) / 2 = 0.725, in the right half
    // of the panorama.
    EXPECT_EQ(right.camera, 1u);
    expect_near<2>(right.point, {0.45f, 0.5f}, 1e-5f, "camera 1");
}

TEST(Conversions, CalibratedScene) {
    PlayerViewTransform transform = hd_cameras(2);
    transform.set_field_calibration(looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    // tilt = atan(10 / 30)
    expect_near<2>(transform.to<PanTilt>(Camera(0, 0, 1)), {0, 0.3217506f}, 1e-6f, "optical axis");
    // A model point goes to the ground along the ray from the camera, not straight down. From (0,
    // -30, 10) the ray has dropped 5 m after 30 m and needs another 30 m to reach the ground.
    expect_near<2>(transform.to<Field>(Model(0, 0, 5)), {0, 30}, 1e-5f, "ground behind a raised point");
    expect_near<2>(transform.to<Field>(Camera(0, 0, 1)), {0, 0}, 2e-4f, "optical axis on the ground");
    // A point taken from the field keeps its distance as z, unlike the ray of a texture point.
    expect_near<3>(transform.to<Camera>(Field(0, 0)), {0, 0, 31.622776f}, 1e-5f, "field origin");
    expect_near<3>(transform.get_camera_position(), {0, -30, 10}, 1e-5f, "camera position");
    // One metre along the horizontal viewing direction.
    expect_near<3>(transform.camera_center(), {0, -29, 10}, 1e-5f, "camera centre");
    // Panning by a quarter turn to the right looks along +x.
    transform.view_state().pan_tilt = {1.5707964f, 0};
    expect_near<3>(transform.camera_center(), {1, -30, 10}, 1e-5f, "panned centre");
    // The camera is upright: the image's up is the model's vertical.
    EXPECT_EQ(transform.surface_rotation(), glm::mat4(1.0f));
    // Rolled about its axis, the vertical turns by the roll in the picture.
    transform.set_field_calibration(looking_at_origin(0.05f));
    // glm indexes the column first, so [0][1] is the y component of the turned x axis.
    const glm::mat4 upright = transform.surface_rotation();
    EXPECT_NEAR(upright[0][0], std::cos(0.05f), 1e-6f);
    EXPECT_NEAR(upright[0][1], std::sin(0.05f), 1e-6f);
    EXPECT_NEAR(upright[1][0], -std::sin(0.05f), 1e-6f);
    EXPECT_EQ(upright[2], glm::vec4(0, 0, 1, 0));
    transform.set_display_mode(DisplayMode::lens_corrected);
    // The rolled calibration is still set, but a flat mode does not turn the surface.
    EXPECT_EQ(transform.surface_rotation(), glm::mat4(1.0f));
}

TEST(Conversions, PolarDirections) {
    PlayerViewTransform transform(1);
    // Polar holds degrees: the first angle turns from +z towards +x, the second lifts towards +y.
    expect_near<2>(transform.to<Polar>(Camera(1, 0, 1)), {45, 0}, 1e-5f, "right");
    expect_near<2>(transform.to<Polar>(Camera(0, 0, -1)), {180, 0}, 1e-5f, "behind");
    // x = cos(20) * sin(30), y = sin(20) and z = cos(20) * cos(30), a ray of length 1.
    expect_near<3>(transform.to<Camera>(Polar(30, 20)), {0.4698463f, 0.3420201f, 0.8137977f}, 1e-6f,
                   "from polar");
}

TEST(Conversions, TexturesThroughTheLens) {
    PlayerViewTransform transform(1);
    LensParameters lens;
    lens.k1 = 0.1f;
    lens.aspect = 1;
    transform.set_lens_parameters(0, lens);
    // Seen from the picture centre, the corner moves from 0.5 to 0.55, a factor of 1.1. No mode
    // has been set yet, and the mode a new transform starts with applies the lens.
    expect_near<2>(transform.to<TextureRectified>(TextureRaw(0, {1.05f, 1.05f})).point, {1, 1}, 2e-6f,
                   "lens_corrected");
    expect_near<2>(transform.to<TextureRaw>(TextureRectified(0, {1, 1})).point, {1.05f, 1.05f}, 2e-6f,
                   "lens_corrected");
    transform.set_display_mode(DisplayMode::raw_video);
    // The lens is still set, but raw video passes points through unchanged, hence the exact
    // comparison.
    EXPECT_EQ(transform.to<TextureRectified>(TextureRaw(0, {0.9f, 0.2f})).point, glm::vec2(0.9f, 0.2f));
    EXPECT_EQ(transform.to<TextureRaw>(TextureRectified(0, {0.9f, 0.2f})).point, glm::vec2(0.9f, 0.2f));
}

// The drawing matrices take each space to the same clip-space point as the chain of steps.
TEST(Conversions, ModelviewMatricesFollowTheChain) {
    PlayerViewTransform transform = hd_cameras(2);
    transform.set_field_calibration(looking_at_origin());
    transform.set_viewport({10, 20}, {800, 450}, false);
    // Pan, tilt, offset and scale all differ from their neutral values, so a matrix that left one
    // of them out would place the points elsewhere.
    transform.view_state().pan_tilt = {0.1f, -0.05f};
    transform.view_state().surface_offset = {0.1f, 0.05f};
    transform.view_state().scale = 1.5f;
    for (DisplayMode mode : {DisplayMode::lens_corrected, DisplayMode::simulated_ptz}) {
        transform.set_display_mode(mode);
        const std::string name = mode == DisplayMode::simulated_ptz ? "simulated_ptz" : "lens_corrected";
        const Model model(2, 3, 1);
        expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::model), model),
                       transform.to<Viewport>(model), 1e-4f, name + " model");
        const Field field(-4, 6);
        // A field point has no height. The matrix has to ignore the third component, and the 7
        // makes a matrix that uses it fail.
        expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::field), {field, 7}),
                       transform.to<Viewport>(field), 1e-4f, name + " field");
        const Camera camera(0.2f, 0.1f, 1);
        expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::camera), camera),
                       transform.to<Viewport>(camera), 1e-4f, name + " camera");
        const VirtualCamera virtual_camera(0.2f, 0.1f, 3);
        expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::virtual_camera), virtual_camera),
                       transform.to<Viewport>(virtual_camera), 1e-4f, name + " virtual camera");
        const Surface surface(0.6f, 0.4f);
        // Surface and texture points are homogeneous in the plane and need a 1 as third component
        // for the matrix's offsets to take effect.
        expect_near<3>(apply(transform.calc_modelview(coordinate_system_t::surface), {surface, 1}),
                       transform.to<Viewport>(surface), 1e-4f, name + " surface");
        const Window window(300, 200);
        // Only x and y are compared, because the conversion adds a depth of 0.2 that the window
        // matrix does not know.
        expect_near<2>(glm::vec2(apply(transform.calc_modelview(coordinate_system_t::window), {window, 0})),
                       glm::vec2(transform.to<Viewport>(window)), 1e-5f, name + " window");
        for (std::size_t i = 0; i < 2; ++i) {
            const TextureRectified texture(i, {0.3f, 0.6f});
            expect_near<3>(apply(transform.calc_texture_modelview(i), {texture.point, 1}),
                           transform.to<Viewport>(texture), 1e-4f, name + " texture");
        }
    }
}

TEST(Conversions, FixedModelTransformDrawsTexturesOntoTheGround) {
    PlayerViewTransform transform = hd_cameras(2);
    const korvane::field_calibration_t calibration = looking_at_origin();
    transform.set_field_calibration(calibration);
    transform.set_display_mode(DisplayMode::simulated_ptz);
    transform.set_viewport({0, 0}, {800, 450}, false);
    // The pose as one matrix from model to camera: the rotation in the upper left, the translation
    // in the last column.
    glm::mat4 own(calibration.rotation());
    own[3] = glm::vec4(calibration.translation(), 1);
    transform.view_state().fixed_model_transform = own;
    // With the calibration's own pose the ground point along the ray is drawn where the ray is.
    const TextureRectified texture(1, {0.3f, 0.6f});
    // The capture has to start before the matrix is computed, as the notice is written during that
    // call; reading the captured text ends the capture.
    testing::internal::CaptureStderr();
    const glm::vec3 drawn = apply(transform.calc_texture_modelview(1), {texture.point, 1});
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("using fixed model transform for texture: mat4x4(("),
        std::string::npos);
    // The depth is left out: the texture is drawn on the ground here, while the conversion takes
    // the point on the camera's image plane.
    expect_near<2>(glm::vec2(drawn), glm::vec2(transform.to<Viewport>(texture)), 1e-4f, "fixed");
    expect_near<3>(transform.get_camera_position(), {0, -30, 10}, 1e-4f, "position from the fixed transform");
}

TEST(Coordinates, TextForms) {
    std::ostringstream text;
    text << TextureRaw(2, {0.25f, 0.5f}) << " " << to_string(coordinate_system_t::virtual_camera) << " "
         << korvane::generic_rect_t<Polar>{{1, 2}, {3, 4}};
    EXPECT_EQ(text.str(), "2: (0.25, 0.5) virtual_camera [(1, 2), (3, 4)]");
}

namespace {

// Round trips compare what the target space can keep: rays by direction, viewport points by
// their x and y (the depth is 0.2 when they come from a window), model points by the ray from
// the camera.
struct round_trip_t {
    // Held by reference, so the transform has to outlive this object and must not change between
    // the two halves of a round trip.
    const PlayerViewTransform& transform;
    std::string context;

    // In every overload a is the point that set out and b the one that came back. Rays are
    // normalised first because their length is lost on the way.
    void same(const Camera& a, const Camera& b, const std::string& name) const {
        expect_near<3>(glm::normalize(glm::vec3(b)), glm::normalize(glm::vec3(a)), 2e-4f, name);
    }
    void same(const VirtualCamera& a, const VirtualCamera& b, const std::string& name) const {
        expect_near<3>(glm::normalize(glm::vec3(b)), glm::normalize(glm::vec3(a)), 2e-4f, name);
    }
    // A raised point may come back as another point on the same ray, so directions from the camera
    // are compared. This needs a calibration.
    void same(const Model& a, const Model& b, const std::string& name) const {
        const glm::vec3 c = transform.field_calibration().camera_position();
        expect_near<3>(glm::normalize(glm::vec3(b) - c), glm::normalize(glm::vec3(a) - c), 2e-4f, name);
    }
    void same(const Viewport& a, const Viewport& b, const std::string& name) const {
        expect_near<2>(glm::vec2(b), glm::vec2(a), 2e-4f, name);
    }
    // Serves raw and rectified textures alike. The camera index has to match exactly, as a point
    // means nothing without it.
    void same(const subtex_coord& a, const subtex_coord& b, const std::string& name) const {
        EXPECT_EQ(b.camera, a.camera) << name;
        expect_near<2>(b.point, a.point, 2e-4f, name);
    }
    // Takes the flat spaces without an overload of their own, such as Window, Field and Polar.
    void same(const glm::vec2& a, const glm::vec2& b, const std::string& name) const {
        expect_near<2>(b, a, 2e-4f, name);
    }

    template <typename A, typename B> void pair(const A& p) const {
        // The inner conversion leaves A for B, the outer one returns. The type names only label a
        // failure and depend on the platform.
        same(p, transform.to<A>(transform.to<B>(p)),
             context + ", " + typeid(A).name() + " through " + typeid(B).name());
    }
    template <typename A, typename... Spaces> void from(const TextureRectified& seed) const {
        // Every start point is derived from a texture point, so it is known to lie in a camera's
        // picture.
        const A p = transform.to<A>(seed);
        (pair<A, Spaces>(p), ...);
    }
    // The fold picks each space once as the start, while the inner pack passes the whole list as
    // stops. Eleven spaces make 11 * 11 = 121 round trips per seed, including each space through
    // itself.
    template <typename... Spaces> void all(const TextureRectified& seed) const {
        (from<Spaces, Spaces...>(seed), ...);
    }
};

const char* mode_name(DisplayMode mode) {
    // Indexed by the value of the mode, so the names have to follow the order of the enumeration,
    // and a new mode needs an entry here.
    constexpr const char* names[] = {"raw_video", "lens_corrected", "simulated_ptz", "simulated_ptz_lens"};
    return names[int(mode)];
}

// Moves every setting away from its neutral value, so that a step missing in one direction only
// shows up in a round trip.
void look_from_window(PlayerViewTransform& transform) {
    transform.set_viewport({100, 50}, {800, 450}, false);
    PlayerViewTransform::view_state_t& state = transform.view_state();
    state.ui_scale = {0.5f, 0.5f};
    state.ui_flip_y = true;
    state.scale = 1.3f;
    state.pan_tilt = {0.05f, 0.1f};
    state.surface_offset = {0.1f, -0.05f};
}

} // namespace

TEST(Conversions, EveryRoundTripReturnsThePoint) {
    PlayerViewTransform calibrated = hd_cameras(2);
    LensParameters lens;
    lens.k1 = 0.05f;
    calibrated.set_lens_parameters(0, lens);
    calibrated.set_lens_parameters(1, lens);
    calibrated.set_field_calibration(looking_at_origin(0.05f));
    look_from_window(calibrated);

    PlayerViewTransform flat(3);
    flat.set_camera_size(0, {1920, 1080});
    flat.set_camera_size(1, {1440, 1080});
    flat.set_camera_size(2, {1080, 1080});
    // Only camera 2 gets a lens, so the two seeds used below cover a picture with one and a
    // picture without.
    flat.set_lens_parameters(2, lens);
    // The row is deliberately out of index order: camera 2 stands first, and a lookup that took
    // the place for the index would return the wrong camera.
    flat.set_raw_layout(std::vector<std::vector<std::size_t>>{{2, 0, 1}});
    look_from_window(flat);

    // Field is among the spaces visited, so the rays of these points have to meet the ground.
    const std::vector<TextureRectified> seeds = {{0, {0.45f, 0.55f}}, {1, {0.6f, 0.45f}}};
    for (DisplayMode mode : all_modes) {
        calibrated.set_display_mode(mode);
        for (const TextureRectified& seed : seeds)
            round_trip_t{calibrated, std::string("calibrated, ") + mode_name(mode)}
                .all<user_interface, Window, Viewport, VirtualCamera, Camera, Model, Field, Surface,
                     TextureRectified, TextureRaw, Polar>(seed);
    }
    const std::vector<TextureRectified> flat_seeds = {{0, {0.45f, 0.55f}}, {2, {0.6f, 0.4f}}};
    // Without a calibration the flat modes reach every space but the model and the field.
    for (DisplayMode mode : {DisplayMode::raw_video, DisplayMode::lens_corrected}) {
        flat.set_display_mode(mode);
        for (const TextureRectified& seed :
             {TextureRectified(0, {0.45f, 0.55f}), TextureRectified(2, {0.6f, 0.4f})})
            round_trip_t{flat, std::string("raw layout, ") + mode_name(mode)}
                .all<user_interface, Window, Viewport, VirtualCamera, Camera, Surface, TextureRectified,
                     TextureRaw, Polar>(seed);
    }
}
