/*
 * Checks that a calibrated view hands out pan, tilt and zoom relative to a reference view and sets
 * them on the same terms. The fixtures build on each other: two cameras with a 2:1 viewport first,
 * then a field calibration and the plain PTZ mode on top. The stored transform is reached through
 * view.transform(), as a copy, by a read, or inside a callback that may change it.
 */
#include "core/transforms/support.hpp"
#include "transforms/calibrated_view.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::calibrated_view_t;
using korvane::test::expect_near;

namespace {

PlayerViewTransform flat_pair() {
    PlayerViewTransform transform = korvane::test::hd_cameras(2);
    transform.set_viewport({0, 0}, {1000, 500}, false);
    return transform;
}

PlayerViewTransform calibrated_pair() {
    PlayerViewTransform transform = flat_pair();
    transform.set_field_calibration(korvane::test::looking_at_origin());
    transform.set_display_mode(DisplayMode::simulated_ptz);
    return transform;
}

// Returns the message so that a test can tell which lookup failed. Another type of exception is
// not caught and fails the test.
std::string default_error(const calibrated_view_t& view, DisplayMode mode) {
    try {
        (void)view.default_ptz(mode);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(CalibratedView, WithoutCalibrationOnlyTheFlatModesHaveDefaults) {
    PlayerViewTransform transform = flat_pair();
    transform.view_state().scale = 4;
    const calibrated_view_t view(transform);
    // The strip of two 16:9 pictures reaches x = 32/9 on either side at depth 1, so a scale of
    // 9/32 = 0.28125 just fills the viewport's width.
    expect_near<3>(view.default_ptz(DisplayMode::raw_video), {0, 0, 0.28125f}, 1e-6f, "raw");
    expect_near<3>(view.default_ptz(DisplayMode::lens_corrected), {0, 0, 0.28125f}, 1e-6f, "lens corrected");
    EXPECT_EQ(default_error(view, DisplayMode::simulated_ptz), "flat_map::at key not found");
    EXPECT_THROW((void)view.overview_ptz(DisplayMode::simulated_ptz), std::out_of_range);
    EXPECT_EQ(view.ptz_reference(), std::pair(glm::vec2(0, 0), 1.0f));
    // The stored transform is the one given, its clip bounds and scale as they were.
    const PlayerViewTransform stored = view.transform().copy();
    EXPECT_EQ(stored.view_state().scale, 4.0f);
    EXPECT_FALSE(stored.stored_clip_bounds());
}

TEST(CalibratedView, CalibratedDefaultsAreRelativeToTheReferenceView) {
    const calibrated_view_t view(calibrated_pair());
    const auto [pan_tilt, scale] = view.ptz_reference();
    // The reference is the plain PTZ view of the field centre with 70 m across.
    expect_near<2>(pan_tilt, {0, 0.3217506f}, 1e-5f, "reference pan/tilt");
    const glm::vec3 ptz = view.default_ptz(DisplayMode::simulated_ptz);
    expect_near<2>(glm::vec2(ptz), {0, 0}, 1e-5f, "plain PTZ default");
    EXPECT_FLOAT_EQ(ptz.z, scale);
    const glm::vec3 lens = view.default_ptz(DisplayMode::simulated_ptz_lens);
    // The absolute tilt is 0.8195; less the reference tilt of 0.3217506 it leaves about 0.4978.
    expect_near<2>(glm::vec2(lens), glm::vec2(0, 0.8195f) - pan_tilt, 1e-4f, "zoom-lens default");
    EXPECT_LT(lens.z, ptz.z);
    // Plain PTZ takes the wider zoom-lens default as its overview, while raw video uses its own
    // default.
    EXPECT_EQ(view.overview_ptz(DisplayMode::simulated_ptz), lens);
    EXPECT_EQ(view.overview_ptz(DisplayMode::raw_video), view.default_ptz(DisplayMode::raw_video));
    // Recording the defaults left the stored transform alone.
    EXPECT_EQ(view.transform().copy().view_state(), calibrated_pair().view_state());
}

TEST(CalibratedView, SetPtzRelativeToTheReference) {
    calibrated_view_t view(calibrated_pair());
    PlayerViewTransform reference = calibrated_pair();
    reference.view_state().pan_tilt = {0.1f, 0.3f};
    reference.view_state().scale = 2;
    view.use_as_ptz_reference(reference);

    view.transform()([&](PlayerViewTransform& t) {
        // Pan and tilt add to the reference and zoom multiplies it: 0.1 + 0.05 = 0.15, 0.3 - 0.1 =
        // 0.2 and 2 * 1.5 = 3.
        view.set_ptz(t, {0.05f, -0.1f, 1.5f}, false);
        expect_near<2>(t.view_state().pan_tilt, {0.15f, 0.2f}, 1e-6f, "pan/tilt");
        EXPECT_FLOAT_EQ(t.view_state().scale, 3);
    });
    expect_near<3>(view.transform().read([&](const PlayerViewTransform& t) { return view.ptz(t); }),
                   {0.05f, -0.1f, 1.5f}, 1e-6f, "read back");

    view.set_keep_scale(true);
    // A zoom of 7 would mean a scale of 14, but the kept scale stays at 3; the zero offsets still
    // move the view onto the reference.
    view.transform()([&](PlayerViewTransform& t) { view.set_ptz(t, {0, 0, 7}, false); });
    const PlayerViewTransform after = view.transform().copy();
    EXPECT_FLOAT_EQ(after.view_state().scale, 3);
    expect_near<2>(after.view_state().pan_tilt, {0.1f, 0.3f}, 1e-6f, "pan/tilt only");

    // With the constraint the view stays inside its limits.
    view.transform()([&](PlayerViewTransform& t) { view.set_ptz(t, {5, 5, 1}, true); });
    const PlayerViewTransform constrained = view.transform().copy();
    EXPECT_LT(constrained.view_state().pan_tilt.x, constrained.view_state().pan_tilt_max.x);
    EXPECT_LT(constrained.view_state().pan_tilt.y, constrained.view_state().pan_tilt_max.y);
}
