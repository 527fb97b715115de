/*
 * Exercises steering of a view by drag, zoom, centring and limits, both in the turning PTZ modes
 * and in the flat lens-corrected mode. Steering turns pan_tilt in the PTZ modes and shifts
 * surface_offset in the flat mode, while zoom changes scale in both. Several tests fix a model
 * point first, steer, then project the same point again and compare viewport positions. The view
 * state lives in the transform and carries over from step to step within a test, so statement
 * order matters; googletest builds a fresh fixture for each test.
 */
#include "core/transforms/support.hpp"
#include "transforms/player_view_transform.hpp"
#include "transforms/view_math.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvane::coordinates;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using Coordinates::translation_t;
using korvane::test::expect_near;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// A calibrated view in the plain PTZ mode with the focal lengths (1, 2) in a square viewport.
class ptz_view : public ::testing::Test {
protected:
    ptz_view() : transform(1) {
        transform.set_field_calibration(korvane::test::looking_at_origin());
        transform.set_display_mode(DisplayMode::simulated_ptz);
        // Unequal focal lengths keep the axes apart: if horizontal and vertical were swapped, the
        // expected angles would no longer match.
        transform.view_state().base_focal = {1, 2};
    }

    // Projects with the state current at the call, so the same model point gives a different
    // position before and after a steering step.
    Viewport under(const Model& m) const { return transform.to<Viewport>(m); }

    PlayerViewTransform transform;
};

} // namespace

TEST(Navigation, PanTiltOfDirections) {
    struct case_t {
        glm::vec3 d;
        glm::vec2 pan_tilt;
    };
    // The expected values follow pan = atan2(x, z) and tilt = atan2(-y, length of (x, z)).
    // Positive y therefore tilts negative, and (0, -3, 4) gives atan(3 / 4) = 0.6435. A vertical
    // direction and the zero vector have no horizontal part, and their pan is 0.
    for (const case_t& c : std::vector<case_t>{{{0, 0, 1}, {0, 0}},
                                               {{1, 0, 0}, {pi / 2, 0}},
                                               {{0, 1, 0}, {0, -pi / 2}},
                                               {{0, 0, -1}, {pi, 0}},
                                               {{0, 0, 0}, {0, 0}},
                                               {{0, -3, 4}, {0, 0.6435011f}}})
        expect_near<2>(Coordinates::pan_tilt_of(c.d), c.pan_tilt, 1e-6f, "pan_tilt_of");

    const glm::mat4 m = Coordinates::pan_tilt({0.5f, 0.3f});
    expect_near<3>(glm::vec3(m[0]), {0.8775826f, 0.1416799f, -0.4580127f}, 1e-6f, "first column");
}

TEST_F(ptz_view, FieldOfViewFollowsTheScale) {
    // Each angle is 2 atan(1 / (scale * focal)): at scale 1 that is 2 atan(1) = pi / 2 and 2
    // atan(1 / 2) = 0.9273, and at scale 2 the horizontal angle becomes 0.9273 as well.
    expect_near<2>(transform.calc_fov(), {pi / 2, 0.9272952f}, 1e-5f, "scale 1");
    expect_near<2>(transform.calc_fov(2), {0.9272952f, 0.4899573f}, 1e-5f, "scale 2");
    // Asking at another scale leaves the state as it was.
    EXPECT_EQ(transform.view_state().scale, 1.0f);
    expect_near<2>(transform.calc_fov(), {pi / 2, 0.9272952f}, 1e-5f, "after");
}

TEST_F(ptz_view, ConstrainKeepsTheVisibleRangeInsideTheLimits) {
    // The limits bound the edges of the picture, not its centre, so half the field of view comes
    // off each side. For pan that is 5 pi / 8 - pi / 4 = 1.1781; for tilt the top is pi / 2 -
    // 0.4636 = 1.1071 and the bottom -pi / 4 + 0.4636 = -0.3218.
    transform.view_state().pan_tilt_min = {-5 * pi / 8, -pi / 4};
    transform.view_state().pan_tilt_max = {5 * pi / 8, pi / 2};
    struct case_t {
        PanTilt in, out;
    };
    for (const case_t& c : std::vector<case_t>{{{3, 3}, {1.1780972f, 1.1071487f}},
                                               {{-3, -3}, {-1.1780972f, -0.3217505f}},
                                               {{0.2f, 0.1f}, {0.2f, 0.1f}}})
        expect_near<2>(transform.constrain(c.in), c.out, 1e-5f, "constrain");

    // A field of view wider than the range leaves its middle.
    transform.view_state().pan_tilt_min = {-0.2f, -0.1f};
    // The ranges are 0.6 and 0.4 wide, less than the fields of view of 1.57 and 0.93, so no
    // position fits. The result is then (-0.2 + 0.4) / 2 = 0.1 and (-0.1 + 0.3) / 2 = 0.1,
    // whatever the input.
    transform.view_state().pan_tilt_max = {0.4f, 0.3f};
    expect_near<2>(transform.constrain(PanTilt(-1, 1)), {0.1f, 0.1f}, 1e-6f, "narrow range");

    transform.view_state().pan_tilt = {3, -3};
    // The correction is only computed here: the state must still hold (3, -3) afterwards, and the
    // caller decides when to apply it.
    const Coordinates::correction_t correction = transform.calc_correction();
    EXPECT_EQ(transform.view_state().pan_tilt, glm::vec2(3, -3));
    EXPECT_EQ(correction.translation.kind, translation_t::kind_t::direct);
    EXPECT_EQ(correction.translation.from, glm::vec2(3, -3));
    expect_near<2>(correction.translation.delta, {0.1f - 3, 0.1f + 3}, 1e-5f, "delta");
    EXPECT_EQ(correction.scale_ratio, 1.0f);
    // Adding the delta (-2.9, 3.1) to (3, -3) already lands on (0.1, 0.1), so constrain_view must
    // find a permitted position and leave it there.
    transform.translate_surface(correction.translation);
    transform.constrain_view();
    expect_near<2>(transform.view_state().pan_tilt, {0.1f, 0.1f}, 1e-5f, "applied");
}

TEST_F(ptz_view, DirectAndFlatTranslations) {
    transform.view_state().pan_tilt = {0.1f, 0.2f};
    transform.translate_surface(
        {.from = {0.5f, 0.5f}, .delta = {0.05f, -0.02f}, .kind = translation_t::kind_t::direct});
    // A direct translation adds its delta to the angles unchanged: 0.1 + 0.05 and 0.2 - 0.02. Its
    // from point has no influence on the result.
    expect_near<2>(transform.view_state().pan_tilt, {0.15f, 0.18f}, 1e-6f, "direct");
    EXPECT_EQ(transform.view_state().surface_offset, glm::vec2(0, 0));
    // Neither kind: nothing changes.
    transform.translate_surface({.delta = {1, 1}, .kind = translation_t::kind_t(7)});
    expect_near<2>(transform.view_state().pan_tilt, {0.15f, 0.18f}, 1e-6f, "other kind");

    transform.set_display_mode(DisplayMode::lens_corrected);
    // In the flat mode both kinds do the same thing, so two steps of (0.05, -0.02) add up to (0.1,
    // -0.04).
    for (const translation_t::kind_t kind : {translation_t::kind_t::drag, translation_t::kind_t::direct})
        transform.translate_surface({.delta = {0.05f, -0.02f}, .kind = kind});
    expect_near<2>(transform.view_state().surface_offset, {0.1f, -0.04f}, 1e-6f, "flat");
    expect_near<2>(transform.view_state().pan_tilt, {0.15f, 0.18f}, 1e-6f, "pan/tilt kept");
}

TEST_F(ptz_view, DragMovesTheSceneWithThePointer) {
    // Exact in the vertical; in the horizontal to within the coupling of pan and tilt, which
    // grows with the tilt.
    struct case_t {
        glm::vec2 start;
        float x_tolerance;
    };
    for (const case_t& c : std::vector<case_t>{{{0, 0}, 1e-3f}, {{0.3f, 0.4f}, 5e-3f}}) {
        transform.view_state().pan_tilt = c.start;
        // The model point must be taken before the drag, since the same viewport position shows
        // another point afterwards. The pointer goes from (0.2, 0.1) to (0.3, 0.05), and the point
        // has to follow it there.
        const Model seen = transform.to<Model>(Viewport(0.2f, 0.1f, 0.2f));
        transform.translate_surface({.from = {0.2f, 0.1f}, .delta = {0.1f, -0.05f}});
        const Viewport now = under(seen);
        EXPECT_NEAR(now.x, 0.3f, c.x_tolerance) << c.start.y;
        EXPECT_NEAR(now.y, 0.05f, 1e-4f) << c.start.y;
    }
    // A drag from a ray that cannot be turned (the viewport's depth at infinity) is ignored.
    transform.view_state().pan_tilt = {0.1f, 0.1f};
    // Scale 0 gives no usable ray through the pointer, and the angles have to stay exactly as they
    // were rather than turn into NaN.
    transform.view_state().scale = 0;
    transform.translate_surface({.from = {0.2f, 0.1f}, .delta = {0.1f, -0.05f}});
    EXPECT_EQ(transform.view_state().pan_tilt, glm::vec2(0.1f, 0.1f));
}

TEST_F(ptz_view, ZoomAboutAPointKeepsItUnderThatPoint) {
    transform.view_state().pan_tilt = {0.1f, 0.3f};
    for (const DisplayMode mode : {DisplayMode::simulated_ptz, DisplayMode::simulated_ptz_lens}) {
        transform.set_display_mode(mode);
        for (const float factor : {2.0f, 0.7f}) {
            const Viewport centre(0.4f, -0.3f, 0.2f);
            const Model seen = transform.to<Model>(centre);
            // Steps build on each other, so the scale is read afresh before each one: from 1, the
            // first mode goes to 2 and then to 1.4. The model point under the centre is taken
            // again for the same reason.
            const float scale = transform.view_state().scale;
            transform.scale_surface(factor, centre);
            EXPECT_FLOAT_EQ(transform.view_state().scale, scale * factor);
            expect_near<2>(glm::vec2(under(seen)), glm::vec2(centre), 1e-4f, "zoomed");
        }
    }
}

TEST(Navigation, FlatZoomMovesTheOffset) {
    PlayerViewTransform transform(1);
    transform.set_display_mode(DisplayMode::lens_corrected);
    // Keeping point p in place needs offset = p - factor * (p - old offset). With a zero offset
    // and factor 2 that is (0.4, 0.3) - 2 * (0.4, 0.3) = (-0.4, -0.3).
    transform.scale_surface(2, Viewport(0.4f, 0.3f, 0.2f));
    expect_near<2>(transform.view_state().surface_offset, {-0.4f, -0.3f}, 1e-6f, "offset");
    EXPECT_EQ(transform.view_state().scale, 2.0f);
}

TEST_F(ptz_view, CenterOnLooksAtTheModelPoint) {
    // These limits are deliberately too tight for the target, which needs a pan of about 0.27.
    // That makes the second argument of center_on observable.
    transform.view_state().pan_tilt_min = {-0.1f, -0.1f};
    transform.view_state().pan_tilt_max = {0.1f, 0.1f};
    const Model target(10, 5, 0);
    // With false the limits are ignored, so the target reaches the exact centre of the viewport.
    transform.center_on(target, false);
    expect_near<2>(glm::vec2(under(target)), {0, 0}, 1e-4f, "centred");
    const glm::vec3 ptz = transform.ptz();
    expect_near<2>(glm::vec2(ptz), transform.view_state().pan_tilt, 1e-5f, "ptz");
    EXPECT_EQ(ptz.z, 1.0f);
    // The up direction stays in the vertical plane through the camera and looks upward.
    EXPECT_GT(transform.camera_up().z, 0);
    EXPECT_NEAR(glm::length(transform.camera_up()), 1.0f, 1e-5f);

    // With true the limits win over centring, so only the bounds are checked and not where the
    // target ends up.
    transform.center_on(target, true);
    EXPECT_LE(std::abs(transform.view_state().pan_tilt.x), 0.1f);
    EXPECT_LE(std::abs(transform.view_state().pan_tilt.y), 0.1f);
}

TEST(Navigation, FlatConstraintFillsTheViewport) {
    // Two HD cameras side by side, zoomed out and pushed to the left in a wide viewport.
    PlayerViewTransform transform = korvane::test::hd_cameras(2);
    transform.set_viewport({0, 0}, {1000, 500}, false);
    transform.view_state().scale = 0.2f;
    transform.view_state().surface_offset = {-0.5f, 0};
    // The layout's box in the viewport: x within 0.2 * 3.5556 of the offset, y within 0.4.
    const float half_x = 0.2f * 32.0f / 9.0f;
    const float half_y = 0.4f;

    // The push is 1 - 0.2111 = 0.7889, measured at the current scale. The ratio is the current
    // scale over the permitted one, 0.2 / 0.5 = 0.4, so a value below 1 means that the view has to
    // zoom in.
    const Coordinates::correction_t correction = transform.calc_correction();
    EXPECT_EQ(transform.view_state().scale, 0.2f);
    EXPECT_EQ(correction.translation.kind, translation_t::kind_t::drag);
    // Left edge at -0.5 - half_x (outside), right edge at -0.5 + half_x (inside): pushed right.
    const float push = 1 - (-0.5f + half_x);
    expect_near<2>(correction.translation.delta, {push, 0}, 1e-5f, "delta");
    expect_near<2>(correction.translation.from, {-push, 0}, 1e-5f, "from");
    // The narrower extent (2 half_y) decides: the layout fills the viewport's height.
    EXPECT_NEAR(correction.scale_ratio, 0.2f / (0.2f * (1 / half_y)), 1e-5f);

    transform.constrain_view();
    EXPECT_NEAR(transform.view_state().scale, 0.2f / half_y, 1e-5f);
    // Opposite corners of the first and the last camera span the whole layout. At scale 0.5 it is
    // 2 high, exactly the viewport's extent from -1 to 1, and 3.5556 wide.
    const Viewport top_left = transform.to<Viewport>(TextureRaw(0, {0, 0}));
    const Viewport bottom_right = transform.to<Viewport>(TextureRaw(1, {1, 1}));
    EXPECT_NEAR(std::abs(top_left.y - bottom_right.y), 2.0f, 1e-4f);
    EXPECT_GT(std::abs(top_left.x - bottom_right.x), 2.0f);
    // Larger than the viewport and inside it: nothing more to do.
    const Coordinates::correction_t none = transform.calc_correction();
    EXPECT_NEAR(none.scale_ratio, 1.0f, 1e-6f);
}
