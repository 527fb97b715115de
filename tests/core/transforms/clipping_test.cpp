/*
 * Checks where the pictures of neighbouring cameras are cut and how far the view may reach. A seam
 * is either stored for a camera and its successor or derived from the perspective transforms of
 * the two; the clip shape of a camera collects the seams at its four edges, and clip points say
 * where a seam crosses the picture. Clip bounds are computed from the camera layout and those cuts
 * unless bounds were stored. The helpers build cameras with chosen perspective transforms, so that
 * the expected seams can be worked out by hand.
 */
#include "core/transforms/support.hpp"
#include "transforms/player_view_transform.hpp"
#include "transforms/stitching.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvane::coordinates;
using Coordinates::clip_shape_t;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::schemas::stitch_seam_t;
using korvane::test::expect_near;
using orientation_t = PlayerViewTransform::stitch_seam_orientation_t;

namespace {

const stitch_seam_t zero_seam{};

// Only r gets a wider tolerance, because derived directions come out of matrix products. Q is
// optional and has to match exactly, so an empty Q differs from a zero one.
void expect_seam(const stitch_seam_t& actual, const stitch_seam_t& expected, const std::string& name) {
    expect_near<3>(actual.r, expected.r, 1e-5f, name + " r");
    EXPECT_EQ(actual.Q, expected.Q) << name;
    EXPECT_FLOAT_EQ(actual.s, expected.s) << name;
    EXPECT_FLOAT_EQ(actual.margin, expected.margin) << name;
}

void expect_shape(const clip_shape_t& actual, const clip_shape_t& expected, const std::string& name) {
    expect_seam(actual.top, expected.top, name + " top");
    expect_seam(actual.bottom, expected.bottom, name + " bottom");
    expect_seam(actual.left, expected.left, name + " left");
    expect_seam(actual.right, expected.right, name + " right");
}

// A centred pinhole of focal length 1 turned by the angle about the y axis.
glm::mat3 turned_pinhole(float angle) {
    // Takes (u, v, 1) to (u - 0.5, v - 0.5, 1), so the picture centre looks along +z before the
    // turn.
    const glm::mat3 pinhole(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(-0.5f, -0.5f, 1));
    return glm::mat3(glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 1, 0))) * pinhole;
}

// A calibrated view of n cameras whose perspective transforms come out as the given ones: the
// projections undo how the calibrated panorama is cut into cameras.
PlayerViewTransform calibrated_cameras(const std::vector<glm::mat3>& perspectives) {
    const std::size_t n = perspectives.size();
    PlayerViewTransform transform(n);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    const glm::mat3 unproject(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(-0.5f, -0.5f, 1));
    for (std::size_t i = 0; i < n; ++i) {
        // Camera i of n owns the i-th upright stripe of the panorama: with n = 2, u = 0.5 of
        // camera 1 lands at (0.5 + 1) / 2 = 0.75.
        const glm::mat3 stripe(glm::vec3(1.0f / float(n), 0, 0), glm::vec3(0, 1, 0),
                               glm::vec3(float(i) / float(n), 0, 1));
        // The transform puts unproject * stripe in front of this projection. Multiplying by the
        // inverse cancels both and leaves perspectives[i]; a change to how the panorama is cut has
        // to be made here too.
        transform.set_perspective_transform(i, glm::inverse(unproject * stripe) * perspectives[i]);
    }
    return transform;
}

// Each k gives a seam that differs in every field, so a mixed-up index shows: k = 2 has r = (2, 0,
// 0), s = 2 and margin 0.02.
stitch_seam_t numbered_seam(float k) {
    return stitch_seam_t{.r = {k, 0, 0}, .Q = glm::mat3(k), .s = k, .margin = 0.01f * k};
}

} // namespace

TEST(Stitching, PairTurnedApartGetsADerivedSeam) {
    const float theta = 0.2f;
    PlayerViewTransform transform = calibrated_cameras({turned_pinhole(-theta), turned_pinhole(theta)});
    // Tests the helper before relying on it: (0, 0, 1) turned by 0.2 is about (0.199, 0, 0.980).
    expect_near<3>(glm::vec3(transform.perspective_transform(1) * glm::vec3(0.5f, 0.5f, 1)),
                   {std::sin(theta), 0, std::cos(theta)}, 1e-5f, "camera 1 centre ray");

    // The centre rays mirror each other, with x = -0.199 for camera 0 and 0.199 for camera 1, so
    // going from the first to the second is a move along +x.
    const std::optional<glm::vec3> direction = Coordinates::cameras_crossfade_direction(
        transform.perspective_transform(0), transform.perspective_transform(1));
    ASSERT_TRUE(direction);
    expect_near<3>(*direction, {1, 0, 0}, 1e-5f, "direction");

    // Both cameras share this one plane. Camera 1 has it on its left edge as it is, camera 0 on
    // its right edge negated, so each keeps the opposite side.
    const stitch_seam_t seam{.r = {1, 0, 0}, .Q = std::nullopt, .s = 0, .margin = 0.03f};
    expect_shape(transform.camera_clip_shape(0), {zero_seam, zero_seam, zero_seam, seam.negate()},
                 "camera 0");
    expect_shape(transform.camera_clip_shape(1), {zero_seam, zero_seam, seam, zero_seam}, "camera 1");
    // Without crossfading a derived seam does not cut.
    expect_seam(transform.stitch_seam(0, orientation_t::leading, false), zero_seam, "no crossfade");
    expect_seam(transform.stitch_seam(0, orientation_t::trailing, false), zero_seam,
                "no crossfade, trailing");

    // The flat modes have no seams: every image plane is z = 1.
    for (const DisplayMode mode : {DisplayMode::raw_video, DisplayMode::lens_corrected}) {
        transform.set_display_mode(mode);
        for (std::size_t b = 0; b < 2; ++b)
            expect_shape(transform.camera_clip_shape(b), {}, "flat");
        expect_seam(transform.stitch_seam(0, orientation_t::leading, true), zero_seam, "flat seam");
    }
    // The loop leaves the transform in a flat mode. Both cameras then face the same way, so there
    // is no direction from one to the other and the result is empty.
    EXPECT_FALSE(Coordinates::cameras_crossfade_direction(transform.perspective_transform(0),
                                                          transform.perspective_transform(1)));
}

TEST(Stitching, StoredSeamsWinInEveryMode) {
    PlayerViewTransform transform = korvane::test::hd_cameras(3);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    const stitch_seam_t stored = numbered_seam(2);
    transform.set_stitch_seam(0, stored);
    for (const DisplayMode mode : {DisplayMode::raw_video, DisplayMode::simulated_ptz}) {
        transform.set_display_mode(mode);
        for (const bool crossfade : {false, true}) {
            expect_seam(transform.stitch_seam(0, orientation_t::leading, crossfade), stored, "leading");
            expect_seam(transform.stitch_seam(0, orientation_t::trailing, crossfade), stored.negate(),
                        "trailing");
        }
        expect_seam(transform.stitch_seam(1, orientation_t::trailing, false), zero_seam, "none stored");
    }
    // The trailing seams above are compared with negate() itself, so its effect is pinned here:
    // the matrix changes sign, the margin does not.
    EXPECT_EQ(stored.negate().margin, stored.margin);
    EXPECT_EQ(*stored.negate().Q, -glm::mat3(2));
    // The last camera has no neighbour to derive a seam with; beyond the cameras there is none.
    EXPECT_THROW((void)transform.stitch_seam(2, orientation_t::leading, true), std::out_of_range);
    EXPECT_THROW((void)transform.stitch_seam(3, orientation_t::leading, true), std::out_of_range);
    EXPECT_THROW((void)transform.camera_clip_shape(3), std::out_of_range);
}

TEST(Stitching, RawLayoutShapes) {
    PlayerViewTransform transform = korvane::test::hd_cameras(4);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    for (std::size_t i = 0; i < 3; ++i)
        transform.set_stitch_seam(i, numbered_seam(float(i + 1)));
    // Seam i lies between cameras i and i + 1. With these rows seams 0 and 2 part the neighbours
    // within a row, while seam 1, where the first row ends and the second begins, is the border
    // between the rows for all four cameras.
    transform.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}});
    const stitch_seam_t s0 = numbered_seam(1), s1 = numbered_seam(2), s2 = numbered_seam(3);
    expect_shape(transform.camera_clip_shape(0), {zero_seam, s1.negate(), zero_seam, s0.negate()},
                 "camera 0");
    expect_shape(transform.camera_clip_shape(1), {zero_seam, s1.negate(), s0, zero_seam}, "camera 1");
    expect_shape(transform.camera_clip_shape(2), {s1, zero_seam, zero_seam, s2.negate()}, "camera 2");
    expect_shape(transform.camera_clip_shape(3), {s1, zero_seam, s2, zero_seam}, "camera 3");

    // A camera no row names has no seams; rows that are not consecutive runs raise.
    transform.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 1, 2}});
    expect_shape(transform.camera_clip_shape(3), {}, "unnamed");
    // Camera 0 now stands in the second row, whose top edge takes the seam of the camera before
    // it, and no camera comes before 0.
    transform.set_raw_layout(std::vector<std::vector<std::size_t>>{{1, 2}, {0}});
    EXPECT_THROW((void)transform.camera_clip_shape(0), std::out_of_range);
    PlayerViewTransform three = korvane::test::hd_cameras(3);
    three.set_field_calibration(korvane::test::looking_at_origin());
    three.set_display_mode(DisplayMode::simulated_ptz);
    // Camera 2 closes the upper row, so its bottom edge would need seam 2, but the last camera has
    // no successor.
    three.set_raw_layout(std::vector<std::vector<std::size_t>>{{2}, {0, 1}});
    EXPECT_THROW((void)three.camera_clip_shape(2), std::out_of_range);
}

TEST(Stitching, ClipPointsLandOnTheSeam) {
    const float theta = 0.2f;
    const glm::mat3 p = turned_pinhole(-theta);
    const glm::vec3 n(1, 0, 0);
    // The seam is where the ray's x is zero: (u - 0.5) * cos(theta) = sin(theta), so u = 0.5 +
    // tan(theta), about 0.7027. It does not depend on v, hence the same value twice.
    expect_near<2>(Coordinates::calc_camera_clip_points(p, {}, n, 1), glm::vec2(0.5f + std::tan(theta)),
                   1e-5f, "no lens");
    LensParameters barrel;
    barrel.k1 = -0.15f;
    barrel.k2 = 0.02f;
    LensParameters logarithmic;
    logarithmic.k1 = 1.1f;
    logarithmic.k2 = 0.9f;
    logarithmic.kind = LensParameters::kind_t::logarithmic;
    for (const LensParameters& lens : {barrel, logarithmic}) {
        const glm::vec2 u = Coordinates::calc_camera_clip_points(p, lens, n, 1);
        for (const float v : {0.0f, 1.0f}) {
            // The result holds u on the picture's edge v = 0 in x and on the edge v = 1 in y.
            const float at = v == 0 ? u.x : u.y;
            // Clip points are in distorted picture coordinates. With a lens there is no short
            // formula to compare with, so the point is undistorted, turned into a ray and tested
            // against the plane.
            EXPECT_NEAR(glm::dot(n, p * glm::vec3(lens.undistort_point({at, v}), 1)), 0, 1e-5f)
                << v << ", kind " << int(lens.kind);
        }
    }
    // A zero seam has no crossing.
    EXPECT_TRUE(std::isnan(Coordinates::calc_camera_clip_points(p, {}, glm::vec3(0), 1).x));

    // Both calls step by 1/4: five values with the end make four steps, four values without it
    // stop one step short.
    EXPECT_EQ(Coordinates::linspace(0, 1, 5, true), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(Coordinates::linspace(0, 1, 4, false), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    const std::vector<glm::vec2> points = Coordinates::interpolate({0, 1}, {1, 1}, 10);
    ASSERT_EQ(points.size(), 10u);
    EXPECT_EQ(points.front(), glm::vec2(0, 1));
    EXPECT_EQ(points.back(), glm::vec2(1, 1));
    // Ten points include both ends and make nine steps, so point 3 lies at 3/9.
    EXPECT_FLOAT_EQ(points[3].x, 1.0f / 3);
}

TEST(ClipBounds, ComputedFromTheCameras) {
    struct case_t {
        std::vector<korvane::Size2D> cameras;
        float plane_x, plane_y, cylinder;
    };
    // Angles are in degrees, each 0.1 less than the edge of the layout. Two square cameras reach x
    // = 2 at depth 1, so plane_x is atan(2) - 0.1 = 63.33495. The band is limited by the corners,
    // where the height 1 is seen over a horizontal length of sqrt(1 + 4): atan(1 / sqrt(5)) - 0.1
    // = 23.99484.
    for (const case_t& c : std::vector<case_t>{{{{500, 500}}, 44.9f, 44.9f, 35.16439f},
                                               {{{1920, 1080}}, 60.54225f, 44.9f, 26.01692f},
                                               {{{500, 500}, {500, 500}}, 63.33495f, 44.9f, 23.99484f},
                                               {{{1920, 1080}, {1920, 1080}}, 74.19136f, 44.9f, 15.04938f}}) {
        PlayerViewTransform transform(c.cameras.size());
        for (std::size_t i = 0; i < c.cameras.size(); ++i)
            transform.set_camera_size(i, c.cameras[i]);
        transform.set_display_mode(DisplayMode::raw_video);
        const PlayerViewTransform::clip_bounds_t bounds = transform.clip_bounds();
        const std::string name =
            std::to_string(c.cameras.size()) + " x " + std::to_string(c.cameras[0].width);
        expect_near<2>(bounds.plane_bounds.top_left, {c.plane_x, c.plane_y}, 1e-5f, name);
        expect_near<2>(bounds.plane_bounds.bottom_right, {c.plane_x, c.plane_y}, 1e-5f, name);
        EXPECT_NEAR(bounds.cylindrical_bounds.top, c.cylinder, 1e-4f) << name;
        EXPECT_NEAR(bounds.cylindrical_bounds.bottom, c.cylinder, 1e-4f) << name;
        // Computing must not store the result, because stored bounds are returned as they are and
        // would no longer follow the cameras.
        EXPECT_FALSE(transform.stored_clip_bounds());

        // Pan, tilt, zoom and viewport take no part.
        transform.view_state().scale = 3;
        transform.view_state().surface_offset = {0.4f, 0.1f};
        transform.set_viewport({0, 0}, {640, 200}, true);
        EXPECT_EQ(transform.clip_bounds(), bounds) << name;
    }
}

TEST(ClipBounds, StoredBoundsAreReturnedAsTheyAre) {
    PlayerViewTransform transform = korvane::test::hd_cameras(2);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    PlayerViewTransform::clip_bounds_t stored;
    stored.plane_bounds = {Polar(1, 2), Polar(3, 4)};
    stored.cylindrical_bounds = {5, 6};
    transform.set_clip_bounds(stored);
    for (const DisplayMode mode : {DisplayMode::raw_video, DisplayMode::lens_corrected,
                                   DisplayMode::simulated_ptz, DisplayMode::simulated_ptz_lens}) {
        transform.set_display_mode(mode);
        EXPECT_EQ(transform.clip_bounds(), stored);
    }
}

TEST(ClipBounds, SeamsOfACalibratedPairCutTheBand) {
    // Each camera's inner corners move to the seam crossing; the outer corners, a horizontal
    // length of sqrt(1.25) away whatever the turn, decide the band as for two square cameras.
    const float theta = 0.2f;
    const PlayerViewTransform transform = calibrated_cameras({turned_pinhole(-theta), turned_pinhole(theta)});
    const PlayerViewTransform::clip_bounds_t bounds = transform.clip_bounds();
    // An outer corner has height 0.5 over sqrt(1.25), which gives 24.09484 degrees less 0.1. The
    // inner corners at the seam are seen over about 1.02 only, near 26 degrees, and so do not
    // limit the band.
    EXPECT_NEAR(bounds.cylindrical_bounds.top, 23.99484f, 1e-4f);
    EXPECT_NEAR(bounds.cylindrical_bounds.bottom, 23.99484f, 1e-4f);
}
