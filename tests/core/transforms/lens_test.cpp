/*
 * Tests the lens model in three layers: LensParameters maps single points and radii between
 * rectified and raw, ZoomLens weakens such a lens as its scale grows, and PlayerViewTransform
 * derives a zoom lens from its view state and a scaling for each camera. Expected values use a
 * radius that is 0 at the centre and 1 at the corners. Forward and inverse are checked against the
 * same pairs, so the two directions must agree.
 */
#include "transforms/lens_parameters.hpp"
#include "transforms/player_view_transform.hpp"
#include "transforms/zoom_lens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

LensParameters lens_of(float k1, float k2, float aspect,
                       LensParameters::kind_t kind = LensParameters::kind_t::polynomial) {
    LensParameters lens;
    lens.k1 = k1;
    lens.k2 = k2;
    lens.aspect = aspect;
    lens.kind = kind;
    return lens;
}

void expect_near_point(glm::vec2 actual, glm::vec2 expected, float tolerance, const std::string& name) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << name;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << name;
}

} // namespace

// Rectified and raw points of the same spot, both ways (tolerance about 1e-6 relative).
TEST(LensParameters, MovesPointsBetweenRectifiedAndRaw) {
    struct case_t {
        std::string name;
        LensParameters lens;
        glm::vec2 rectified;
        glm::vec2 raw;
    };
    // For the polynomial kind the raw radius is r (1 + k1 r^2 + k2 r^4). At the corner r is 1, so
    // k1 = 0.1 gives 1.1 and the point moves from 1 to 0.5 + 0.5 * 1.1 = 1.05. The centre has
    // radius 0 and must stay put without a division by it.
    const std::vector<case_t> cases = {
        {"neutral lens, corner", LensParameters{}, {1, 1}, {1, 1}},
        {"neutral lens, inside", LensParameters{}, {0.2f, 0.7f}, {0.2f, 0.7f}},
        {"neutral lens, centre", LensParameters{}, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"k1 0.1, corner", lens_of(0.1f, 0, 1), {1, 1}, {1.05f, 1.05f}},
        {"k1 0.1, centre", lens_of(0.1f, 0, 1), {0.5f, 0.5f}, {0.5f, 0.5f}},
        {"logarithmic, centre",
         lens_of(1, 1, 1, LensParameters::kind_t::logarithmic),
         {0.5f, 0.5f},
         {0.5f, 0.5f}},
        // r = 1 at the corner, raw radius ln 2.
        {"logarithmic, corner",
         lens_of(1, 1, 1, LensParameters::kind_t::logarithmic),
         {1, 1},
         {0.5f + 0.5f * 0.6931472f, 0.5f + 0.5f * 0.6931472f}},
    };
    for (const case_t& c : cases) {
        expect_near_point(c.lens.distort_point(c.rectified), c.raw, 2e-6f, c.name + " forward");
        expect_near_point(c.lens.undistort_point(c.raw), c.rectified, 2e-6f, c.name + " inverse");
    }
}

TEST(LensParameters, RadialFunctions) {
    const LensParameters log_lens = lens_of(1, 1, 1, LensParameters::kind_t::logarithmic);
    EXPECT_NEAR(log_lens.distort_radius(1), 0.6931472f, 1e-6f);
    EXPECT_NEAR(log_lens.undistort_radius(0.6931472f), 1.0f, 1e-6f);
    // Radius counts horizontal distances in height units: 1 at every corner whatever the aspect.
    EXPECT_NEAR(lens_of(0, 0, 16.0f / 9.0f).radius({0, 1}), 1.0f, 1e-6f);
    // The middle of the top edge is 0.5 from the centre and the corner sqrt(0.5), which gives 0.5
    // / sqrt(0.5) = sqrt(0.5).
    EXPECT_NEAR(lens_of(0, 0, 1).radius({0.5f, 0}), std::sqrt(0.5f), 1e-6f);

    // Exactly ten Newton steps and no more: far from the root of h + 5 h^5 = 100 (1.8139111), the
    // tenth step is at 10.737578 (tools/lens_reference).
    EXPECT_FLOAT_EQ(lens_of(0, 5, 1).undistort_radius(100), 10.7375784f);
    LensParameters scaled = lens_of(0.1f, 0, 1);
    scaled.scale = 2;
    // The scale multiplies the distorted radius, 2 * 1.1 = 2.2, so the inverse has to divide by it
    // before solving.
    EXPECT_NEAR(scaled.distort_radius(1), 2.2f, 1e-6f);
    EXPECT_NEAR(scaled.undistort_radius(2.2f), 1.0f, 1e-6f);
}

// Away from the centre the ratio of the radii; at the centre its limit.
TEST(LensParameters, Scalings) {
    struct case_t {
        std::string name;
        LensParameters lens;
        glm::vec2 p;
        float distortion;
        float undistortion;
    };
    LensParameters scaled;
    scaled.scale = 2;
    // The two scalings at one point are not reciprocal in general, as undistortion takes the point
    // as raw: it solves h + 0.1 h^3 = 1, which gives 0.9217 and not 1 / 1.1 = 0.909. At the centre
    // both radii are 0, so the slope is expected instead: k1 * k2 = 6 for the logarithmic lens.
    const std::vector<case_t> cases = {
        {"neutral, off centre", LensParameters{}, {0.9f, 0.1f}, 1, 1},
        {"neutral, centre", LensParameters{}, {0.5f, 0.5f}, 1, 1},
        // tools/lens_reference
        {"k1 0.1, corner", lens_of(0.1f, 0, 1), {1, 1}, 1.1f, 0.921698987f},
        {"scale 2, centre", scaled, {0.5f, 0.5f}, 2, 0.5f},
        {"logarithmic k1 2 k2 3, centre",
         lens_of(2, 3, 1, LensParameters::kind_t::logarithmic),
         {0.5f, 0.5f},
         6,
         1.0f / 6},
    };
    for (const case_t& c : cases) {
        EXPECT_NEAR(c.lens.distortion_scaling(c.p), c.distortion, 2e-6f) << c.name;
        EXPECT_NEAR(c.lens.undistortion_scaling(c.p), c.undistortion, 2e-6f) << c.name;
    }
}

TEST(ZoomLens, WeakensWithTheScale) {
    ZoomLens lens(2, 0.2f, 0.8f);
    EXPECT_FLOAT_EQ(lens.lens().k1, 0.2f);
    EXPECT_FLOAT_EQ(lens.lens().k2, 0.8f);
    lens.set_scale(2);
    // k1 falls with the square of the scale and k2 with its fourth power: 0.2 / 4 and 0.8 / 16 are
    // both 0.05. The base values stay, so a later scale does not build on an earlier one.
    EXPECT_FLOAT_EQ(lens.lens().k1, 0.05f);
    EXPECT_FLOAT_EQ(lens.lens().k2, 0.05f);
    EXPECT_FLOAT_EQ(lens.base_k1(), 0.2f);
    EXPECT_FLOAT_EQ(lens.scaling({0.5f, 0.5f}), 1.0f);
}

TEST(ZoomLens, OfTheViewState) {
    struct case_t {
        korvane::Size2D viewport;
        float strength;
        float scale;
        float aspect, base_k1, base_k2, k1, k2;
    };
    // The base values are 0.05 times the strength squared and to the fourth power: strength 2
    // gives 0.2 and 0.8. They are then divided by powers of sigma, 0.8 times the view's scale: 0.2
    // / 0.64 = 0.3125 and 0.8 / 0.4096 = 1.953125.
    const std::vector<case_t> cases = {
        {{1000, 500}, 2, 1, 2, 0.2f, 0.8f, 0.3125f, 1.953125f},
        // sigma 1.6: 0.05 / 2.56 and 0.05 / 6.5536.
        {{1920, 1080}, 1, 2, 16.0f / 9.0f, 0.05f, 0.05f, 0.01953125f, 0.00762939453f},
    };
    for (const case_t& c : cases) {
        Coordinates::PlayerViewTransform transform(1);
        transform.set_viewport({0, 0}, c.viewport, false);
        transform.set_lens_strength(c.strength);
        transform.view_state().scale = c.scale;
        const ZoomLens lens = transform.zoom_lens();
        EXPECT_FLOAT_EQ(lens.lens().aspect, c.aspect);
        EXPECT_FLOAT_EQ(lens.base_k1(), c.base_k1);
        EXPECT_FLOAT_EQ(lens.base_k2(), c.base_k2);
        // The tolerance is relative because the coefficients differ widely in size, from 0.0076 to
        // 1.95.
        EXPECT_NEAR(lens.lens().k1, c.k1, 1e-6f * c.k1);
        EXPECT_NEAR(lens.lens().k2, c.k2, 1e-6f * c.k2);
        EXPECT_EQ(lens.lens().kind, LensParameters::kind_t::polynomial);
        EXPECT_EQ(lens.lens().cx, 0.5f);
    }
}

TEST(PlayerViewTransform, CameraLensScaling) {
    Coordinates::PlayerViewTransform transform(2);
    // The sign of k1 decides where the largest scaling lies. With 0.1 it falls outwards, so an
    // edge midpoint wins with 0.956 over the corner's 0.922. With -0.1 it grows outwards and the
    // corner wins: 1.1534673 - 0.1 * 1.1534673^3 = 1. Both kinds of point are therefore needed.
    transform.set_lens_parameters(0, lens_of(0.1f, 0, 1));
    transform.set_lens_parameters(1, lens_of(-0.1f, 0, 16.0f / 9.0f));
    // Largest over corners and edge midpoints (tools/lens_reference).
    EXPECT_NEAR(transform.camera_lens_scaling(0), 0.956276f, 1e-6f);
    EXPECT_NEAR(transform.camera_lens_scaling(1), 1.1534673f, 1e-6f);
    // Raw video is shown without correction, so the stored lenses are passed over for a neutral
    // one. The camera index is still checked in this mode.
    transform.set_display_mode(Coordinates::DisplayMode::raw_video);
    EXPECT_EQ(transform.camera_lens_scaling(0), 1.0f);
    EXPECT_EQ(transform.camera_lens_scaling(1), 1.0f);
    EXPECT_EQ(transform.view_lens_parameters(1), LensParameters{});
    EXPECT_THROW(transform.camera_lens_scaling(2), std::out_of_range);
}
