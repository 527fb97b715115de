// The player view controller's animation: zoom with soft limits, pinch, flick and following, in
// fixed steps over a view with a real transform and calibrated view.

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/player_view_ui.hpp"
#include "support/scripted_view.hpp"

namespace player_view_ui_motion_tests {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::inert_follower_t;
using korvane::player_view_ui_t;
using korvane::Shape;
using korvane::view_drawing_options_t;
using korvane::coordinates::Field;
using korvane::coordinates::PanTilt;
using korvane::coordinates::user_interface;

// Each test gets a new view of 640 by 360 points and a controller over it. No thread or clock is
// involved: time passes only through advance_animation, so the expected numbers can be worked out
// by hand.
class ControllerMotion : public ::testing::Test {
protected:
    ControllerMotion() {
        view = std::make_shared<korvane::test::scripted_view_t>(
            korvane::test::calibrated_pair({640, 360}, DisplayMode::simulated_ptz));
        ui = std::make_unique<player_view_ui_t>(
            view,
            [](Shape) {
                return player_view_ui_t::color_pair_t{glm::vec4(1.0f), glm::vec4(1.0f)};
            },
            korvane::field_type_t::soccer);
    }

    // Returns a copy, so a change made to the result does not reach the view. Use set_scale or the
    // locked call on the transform to change it.
    PlayerViewTransform transform() const { return view->calibrated_view.transform().copy(); }
    float scale() const { return transform().surface_scale(); }
    // Writes the scale into the transform without telling the controller, whose zoom target and
    // speed stay as they were until the next gesture.
    void set_scale(float s) {
        view->calibrated_view.transform()([s](PlayerViewTransform& t) { t.view_state().scale = s; });
    }
    glm::vec2 pan_tilt() const { return transform().view_state().pan_tilt; }
    // The default zoom and the overview zoom below are scales, like surface_scale(). The tests use
    // them as units instead of fixed numbers, because they follow from the calibration.
    float dz() const { return view->calibrated_view.default_ptz(DisplayMode::simulated_ptz).z; }
    float ov() const { return view->calibrated_view.overview_ptz(DisplayMode::simulated_ptz).z; }
    glm::vec3 ptz() const { return view->calibrated_view.ptz(transform()); }
    user_interface centre() const { return user_interface(320, 180); }
    // std::get throws if the controller follows in another way than T, so asking for the wrong
    // kind fails the test. The result is a snapshot that later steps do not change.
    template <class T> T follow() const { return std::get<T>(ui->motion().follow); }
    // Takes a plain function pointer, so only lambdas without captures can be passed.
    void options(void (*change)(view_drawing_options_t&)) { view->drawing_options(change); }

    // Declared before the controller, so it is released after it.
    std::shared_ptr<korvane::test::scripted_view_t> view;
    std::unique_ptr<player_view_ui_t> ui;
};

// Replays the expected steps on a copy of the controller's own follower and demands exactly the
// same position, which holds only if the frame was cut at the same places.
TEST_F(ControllerMotion, FrameRunsFixedStepsOfThreeMilliseconds) {
    struct case_t {
        float dt;
        std::vector<float> steps;
    };
    // A frame of 7.5 ms is two steps of 3 ms and a rest of 1.5 ms. The rest is computed in double
    // and then rounded, because the comparison below is for equality and the last bit counts.
    const std::vector<case_t> cases{{0.0075f, {0.003f, 0.003f, float(double(0.0075f) - 0.006)}},
                                    {0.003f, {0.003f}},
                                    {0.0f, {}},
                                    {-1.0f, {}}};
    for (const auto& c : cases) {
        // A new view and controller for each case, so that the phase sum and the follower start
        // from the same state.
        view = std::make_shared<korvane::test::scripted_view_t>(
            korvane::test::calibrated_pair({640, 360}, DisplayMode::simulated_ptz));
        ui = std::make_unique<player_view_ui_t>(view, nullptr, korvane::field_type_t::soccer);
        // The first call starts the follower at rest on its target and the second moves only the
        // target. Without the first there would be no distance to cover and nothing to compare.
        ui->follow_item(Field(0, 0));
        ui->follow_item(Field(6, 3));
        auto expected = follow<player_view_ui_t::item_follow_t>();
        const auto start = pan_tilt();
        ui->advance_animation(c.dt);
        // These are the same calls the controller should have made, on a copy taken before the
        // frame.
        for (const float step : c.steps)
            expected.follower.follow(expected.target, step, 0);
        // The view shows the constrained position, while the follower keeps its own unconstrained
        // one, which is compared next.
        if (!c.steps.empty())
            EXPECT_EQ(glm::vec2(transform().constrain(PanTilt(expected.follower.position))), pan_tilt())
                << c.dt;
        EXPECT_EQ(follow<player_view_ui_t::item_follow_t>().follower.position, expected.follower.position)
            << c.dt;
        // The phase takes the whole frame time and not a multiple of the step. A negative time
        // adds nothing instead of running it backwards.
        EXPECT_FLOAT_EQ(view->phase_sum(), c.dt > 0 ? c.dt : 0.0f) << c.dt;
        if (c.steps.empty())
            EXPECT_EQ(pan_tilt(), start) << "nothing at all for dt " << c.dt;
    }
    // One step of the whole frame would have gone elsewhere.
    auto whole = follow<player_view_ui_t::item_follow_t>();
    // The last case moved nothing, so this follower is still away from its target. One step of 7.5
    // ms and three short ones then end in different places, which shows that the comparison above
    // can tell them apart.
    auto split = whole;
    whole.follower.follow(whole.target, 0.0075f, 0);
    for (const float step : {0.003f, 0.003f, 0.0015f})
        split.follower.follow(split.target, step, 0);
    EXPECT_NE(whole.follower.position, split.follower.position);
}

// The expected numbers fit a rule in octaves: going n octaves past a limit gives only 1 - exp(-n)
// octaves. A request of 40 is two octaves above 10, so 10 * 2^0.8647 = 18.209. A quarter of the
// overview is two octaves below it and gives 0.5492 of it.
TEST_F(ControllerMotion, ZoomTargetsHaveSoftLimitsBelowTheOverviewAndAboveTen) {
    struct case_t {
        float request;
        float target;
        float tolerance;
    };
    const float o = ov();
    const std::vector<case_t> cases{
        {o / 4, 0.5492f * o, 1e-3f * o},
        {40.0f, 18.209f, 2e-3f},
        {1e-3f * o, 0.5f * o, 2e-3f * o},
        {1e3f, 20.0f, 3e-2f},
        {o, o, 1e-6f},
        {3.0f, 3.0f, 1e-6f},
        {10.0f, 10.0f, 1e-6f},
    };
    for (const auto& c : cases) {
        // zoom_by takes a factor on the current scale, hence the division. No animation step runs
        // in this loop, so the scale stays the same for all cases.
        ui->zoom_by(c.request / scale(), centre(), true);
        EXPECT_NEAR(ui->motion().zoom_target, c.target, c.tolerance) << c.request;
        // However extreme the request, the target stays within one octave of the limit, strictly
        // between half the overview and 20.
        EXPECT_GT(ui->motion().zoom_target, 0.5f * o) << "never reaches the floor: " << c.request;
        EXPECT_LT(ui->motion().zoom_target, 20.0f) << "never reaches the ceiling: " << c.request;
    }
}

// The speed is the distance divided by 0.2 s when animated and by 0.01 s when not, and the
// distance counts as at least 0.1. From 1 to 1.05 that gives 0.1 / 0.2 = 0.5, and from 2 to 1
// without animation 1 / 0.01 = 100. No distance at all gives no speed.
TEST_F(ControllerMotion, ZoomSpeedFinishesIn200MsOr10MsWithAMinimumStep) {
    struct case_t {
        float from, to;
        bool animate;
        float speed;
    };
    const std::vector<case_t> cases{{1.0f, 1.05f, true, 0.5f},
                                    {1.0f, 1.05f, false, 10.0f},
                                    {1.0f, 3.0f, true, 10.0f},
                                    {2.0f, 1.0f, false, 100.0f},
                                    {2.0f, 2.0f, true, 0.0f}};
    for (const auto& c : cases) {
        // Puts the scale where the case starts, so that the factor to / from leads exactly to its
        // end.
        set_scale(c.from);
        ui->zoom_by(c.to / c.from, centre(), c.animate);
        // The tolerance grows with the speed, as a float near 100 is coarser than one near 0.5.
        EXPECT_NEAR(ui->motion().zoom_speed, c.speed, 1e-4f * std::max(1.0f, c.speed))
            << c.from << " to " << c.to;
    }
    // At 0.5 per second the animated zoom gets there in 0.1 s, and rests.
    set_scale(1.0f);
    ui->zoom_by(1.05f, centre(), true);
    // Half of the way: 0.05 s at 0.5 per second adds 0.025 to the scale.
    ui->advance_animation(0.05f);
    EXPECT_NEAR(scale(), 1.025f, 1e-4f);
    // The other half needs 0.05 s and gets 0.06 s. The zoom has to stop on the target instead of
    // passing it by the 0.01 s left over.
    ui->advance_animation(0.06f);
    EXPECT_FLOAT_EQ(scale(), 1.05f);
    ui->advance_animation(0.1f);
    EXPECT_FLOAT_EQ(scale(), 1.05f);
}

// Sends a factor that is not a number, infinite, zero or negative through each way of zooming,
// since one such value in the scale would spoil the transform for all later frames.
TEST_F(ControllerMotion, BadZoomFactorsAreIgnored) {
    const auto before = ui->motion();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float f : {nan, inf, 0.0f, -2.0f}) {
        ui->zoom_by(f, centre(), true);
        ui->zoom_center_by(f, false);
        ui->zoom_momentum(f, centre());
        // The pinch is started and ended around the bad factor, so ending it must not move the
        // target either.
        ui->start_pinch();
        ui->continue_pinch(centre(), f);
        ui->end_pinch();
    }
    // Compared for equality: a refused factor may not leave even a small change behind.
    EXPECT_EQ(ui->motion().zoom_target, before.zoom_target);
    EXPECT_EQ(ui->motion().zoom_speed, before.zoom_speed);
    ui->advance_animation(0.1f);
    EXPECT_TRUE(std::isfinite(scale()));
    // The view still has the default zoom it was created with, after steps that would have carried
    // out a stored target.
    EXPECT_FLOAT_EQ(scale(), dz());
}

TEST_F(ControllerMotion, DoubleTapTogglesBetweenTheDefaultZoomAndTwiceIt) {
    struct case_t {
        float at;     // times dz
        float target; // times dz
    };
    for (const case_t c : {case_t{1.0f, 2.0f}, case_t{1.6f, 1.0f}, case_t{1.49f, 2.0f}, case_t{3.0f, 1.0f}}) {
        set_scale(c.at * dz());
        ui->double_tap(centre());
        // The target is a multiple of the default zoom and not of the current scale: from 1.49 it
        // is 2 and not 2.98.
        EXPECT_FLOAT_EQ(ui->motion().zoom_target, c.target * dz()) << c.at;
        EXPECT_EQ(ui->motion().zoom_anchor, centre());
    }
    set_scale(dz());
    ui->double_tap(centre());
    // The tap is an animated zoom, so 0.2 s is all it may take.
    ui->advance_animation(0.2f);
    EXPECT_NEAR(scale(), 2 * dz(), 1e-4f);
}

// The factor gives only the speed and the direction. The target is the end of the range on that
// side, 10 or the overview, so the zoom would run on until something stops it.
TEST_F(ControllerMotion, ZoomMomentumRunsToALimitAtTheLogOfItsScale) {
    ui->zoom_momentum(2.0f, centre());
    EXPECT_FLOAT_EQ(ui->motion().zoom_speed, std::log(2.0f));
    EXPECT_EQ(ui->motion().zoom_target, 10.0f);
    ui->zoom_momentum(0.5f, centre());
    EXPECT_FLOAT_EQ(ui->motion().zoom_target, ov());
    // The logarithm of 1 is zero, so this factor also stops a momentum zoom that is still running,
    // as the steps below confirm.
    ui->zoom_momentum(1.0f, centre());
    EXPECT_EQ(ui->motion().zoom_speed, 0.0f);
    const float before = scale();
    ui->advance_animation(0.1f);
    EXPECT_EQ(scale(), before);
}

// During a pinch the soft limits apply and the view may go past 10. Ending the pinch moves the
// target back to the hard limit, and the animation brings the view there.
TEST_F(ControllerMotion, PinchBeyondTheLimitsSpringsBackOnceItEnds) {
    ui->start_pinch();
    EXPECT_TRUE(ui->motion().pinching);
    // The pinch started at the default zoom, so this factor asks for a scale of 40, which the soft
    // limit turns into 18.209.
    ui->continue_pinch(centre(), 40.0f / dz());
    EXPECT_NEAR(ui->motion().zoom_target, 18.209f, 2e-3f);
    ui->advance_animation(0.05f);
    EXPECT_GT(scale(), 10.0f) << "beyond the range while pinching";
    ui->end_pinch();
    EXPECT_FALSE(ui->motion().pinching);
    EXPECT_EQ(ui->motion().zoom_target, 10.0f);
    ui->advance_animation(0.05f);
    // Back on the limit within 0.05 s of the release.
    EXPECT_FLOAT_EQ(scale(), 10.0f);
}

// A period p gives the spring an angular frequency of 2 pi / p. The call that switches to this
// kind of following leaves the frequency at its start value, and a period of zero means jumping
// instead of springing.
TEST_F(ControllerMotion, PtzFollowSpringsOrSnapsByItsPeriod) {
    const glm::vec3 start = ptz();
    const glm::vec3 target = start + glm::vec3(0.05f, 0.02f, 0.5f);
    ui->follow_ptz(std::nullopt, true, 1);
    EXPECT_EQ(ui->motion().follow.index(), player_view_ui_t::follow_none_mode) << "no target, no switch";
    ui->follow_ptz(target, true, 0.25f);
    auto f = follow<player_view_ui_t::ptz_follow_t>();
    EXPECT_EQ(f.follower.omega, float(2 * std::numbers::pi)) << "the period is not used on the switch";
    EXPECT_EQ(f.follower.position, target);
    // The second call is no longer a switch, so its period counts: 2 pi / 0.5 is 4 pi.
    ui->follow_ptz(target, true, 0.5f);
    f = follow<player_view_ui_t::ptz_follow_t>();
    EXPECT_EQ(f.follower.omega, float(4 * std::numbers::pi));
    // The square is stored beside the frequency, so both have to change together.
    EXPECT_EQ(f.follower.omega2, f.follower.omega * f.follower.omega);
    EXPECT_FALSE(f.follower.jump);

    const glm::vec3 next = start + glm::vec3(-0.05f, 0.01f, 0.2f);
    ui->follow_ptz(next, true, 0);
    EXPECT_TRUE(follow<player_view_ui_t::ptz_follow_t>().follower.jump);
    // A single step is enough when jumping; a spring would have covered only a small part of the
    // way.
    ui->advance_animation(0.003f);
    EXPECT_NEAR(ptz().x, next.x, 1e-5f);
    EXPECT_NEAR(ptz().y, next.y, 1e-5f);
    EXPECT_NEAR(ptz().z, next.z, 1e-5f);
}

// With the second argument false, pan and tilt follow the target and the zoom stays with the user.
// The target asks for 2.0 more zoom here, so a zoom that followed it would be easy to see.
TEST_F(ControllerMotion, PtzFollowWithoutZoomLeavesTheZoomToThePinch) {
    const glm::vec3 start = ptz();
    ui->follow_ptz(start + glm::vec3(0.05f, 0.0f, 2.0f), false, 1);
    ui->advance_animation(0.5f);
    EXPECT_FLOAT_EQ(ptz().z, start.z) << "the zoom stays";
    EXPECT_GT(ptz().x, start.x + 0.02f) << "the pan follows";
    const float s = scale();
    ui->start_pinch();
    ui->continue_pinch(centre(), 1.5f);
    // No step runs after this, so the scale stays s through the rest of the test and only the
    // target shows what the pinch did.
    EXPECT_FLOAT_EQ(ui->motion().zoom_target, 1.5f * s);

    // Following the zoom too, the pinch only re-bases.
    ui->follow_ptz(start, true, 1);
    ui->continue_pinch(centre(), 2.0f);
    EXPECT_FLOAT_EQ(ui->motion().zoom_target, 1.5f * s);
    // The base becomes the scale divided by the factor reached so far. When the user takes over at
    // factor 2, base times factor is s / 2 * 2 = s, and the zoom goes on from there without a
    // jump.
    EXPECT_FLOAT_EQ(ui->motion().pinch_base_scale, s / 2.0f);
    // Overruled by the user, it zooms from there.
    options([](view_drawing_options_t& o) { o.auto_follow_overruled = true; });
    ui->continue_pinch(centre(), 2.0f);
    EXPECT_FLOAT_EQ(ui->motion().zoom_target, s);
    ui->end_pinch();
}

// The view's pan and tilt at the first call become the reference, and the view is set to reference
// plus gyro reading. Readings are thus absolute: 0.1 and then 0.2 end at 0.2 from the start and
// not at 0.3.
TEST_F(ControllerMotion, GyroFollowKeepsItsFirstReference) {
    const glm::vec2 start = pan_tilt();
    ui->follow_gyro(PanTilt(0.1f, 0.02f));
    EXPECT_TRUE(ui->is_following_gyro());
    ui->advance_animation(0.003f);
    EXPECT_NEAR(pan_tilt().x, start.x + 0.1f, 1e-6f);
    ui->follow_gyro(PanTilt(0.2f, 0.0f));
    auto g = follow<player_view_ui_t::gyro_follow_t>();
    EXPECT_EQ(g.reference, start);
    EXPECT_EQ(g.gyro, glm::vec2(0.2f, 0.0f));
    ui->advance_animation(0.003f);
    EXPECT_NEAR(pan_tilt().x, start.x + 0.2f, 1e-6f);
    EXPECT_NEAR(pan_tilt().y, start.y, 1e-6f);
    // Overruled, the gyro does not move the view.
    options([](view_drawing_options_t& o) { o.auto_follow_overruled = true; });
    // A reading of zero would bring the view back to its start if it were still obeyed.
    ui->follow_gyro(PanTilt(0.0f, 0.0f));
    ui->advance_animation(0.003f);
    EXPECT_NEAR(pan_tilt().x, start.x + 0.2f, 1e-6f);
    ui->stop_following();
    EXPECT_FALSE(ui->is_following_gyro());
}

TEST_F(ControllerMotion, ItemFollowSpringsToThePlayerAndAPanReseatsIt) {
    const glm::vec2 to = transform().to<PanTilt>(Field(10, 5));
    ui->follow_item(Field(10, 5));
    // A new follow puts its spring on the player straight away, so the far target below comes from
    // a second call.
    EXPECT_EQ(follow<player_view_ui_t::item_follow_t>().follower.position, to)
        << "a new follow starts at rest there";
    ui->follow_item(Field(-10, 5));
    const glm::vec2 target = transform().to<PanTilt>(Field(-10, 5));
    // Three seconds are ample for the spring to settle within the tolerance.
    ui->advance_animation(3.0f);
    EXPECT_NEAR(pan_tilt().x, target.x, 1e-3f);
    EXPECT_NEAR(pan_tilt().y, target.y, 1e-3f);
    // A pan takes over; the spring starts again from where the user left the view.
    ui->begin_drag(centre(), true);
    // The drag moves 20 points to the right with a reported velocity of zero.
    ui->continue_drag(user_interface(340, 180), user_interface(0, 0), 0.02f);
    const auto during = follow<player_view_ui_t::item_follow_t>().follower;
    // The spring is carried along with the pan and loses its speed. If it kept its old position,
    // the view would leap back on release.
    EXPECT_EQ(during.position, pan_tilt());
    EXPECT_EQ(during.velocity, glm::vec2(0.0f));
    const glm::vec2 left = pan_tilt();
    ui->advance_animation(0.1f);
    EXPECT_EQ(pan_tilt(), left) << "no following while panning";
    ui->end_drag(0.02f);
    // The item is still followed after the drag, so the view returns to it.
    ui->advance_animation(3.0f);
    EXPECT_NEAR(pan_tilt().x, target.x, 1e-3f);
}

// The constraint is turned off first, so that a view held at its limit cannot be taken for a flick
// that came to rest.
TEST_F(ControllerMotion, FlickCoastsWithDecayingStrengthAndStops) {
    options([](view_drawing_options_t& o) { o.constrain_view = false; });
    ui->begin_drag(centre(), false);
    for (int i = 1; i <= 5; ++i)
        ui->continue_drag(user_interface(320 + 8 * i, 180), user_interface(0, 0), 0.016f);
    ui->end_drag(0.0f);
    const auto released = ui->motion();
    const float speed = glm::length(released.flick_velocity);
    ASSERT_GT(speed, 0.1f);
    const glm::vec2 before = pan_tilt();
    ui->advance_animation(0.003f);
    // The first step of 3 ms takes 0.018 / speed off a strength of 1, so a fast flick loses its
    // strength more slowly than a gentle one.
    EXPECT_FLOAT_EQ(ui->motion().flick_strength, 1 - 0.003f * 3 / speed * 2);
    EXPECT_NE(pan_tilt(), before) << "the view coasts";
    // The bound of 200 frames, over three seconds, ends the loop if the strength should never
    // reach zero.
    for (int i = 0; i < 200 && ui->motion().flick_strength > 0; ++i)
        ui->advance_animation(1.0f / 60);
    EXPECT_EQ(ui->motion().flick_strength, 0.0f);
    const glm::vec2 rest = pan_tilt();
    ui->advance_animation(0.1f);
    EXPECT_EQ(pan_tilt(), rest) << "and stops";
}

// Toggling returns true when the bird view opens and false when it starts to close. Closing takes
// time, so it stays visible until the animation has run out, and only then is the scene's alpha
// back at 1.
TEST_F(ControllerMotion, BirdViewStopsTheOtherAnimationsAndRestoresTheSceneAlpha) {
    EXPECT_TRUE(ui->toggle_birdview());
    EXPECT_TRUE(ui->is_birdview_visible());
    ui->notify_draw();
    for (int i = 0; i < 5; ++i)
        ui->advance_animation(0.1f);
    // Half a second of steps is enough to fade the scene out completely.
    EXPECT_FLOAT_EQ(view->drawing_options.copy().scene_alpha, 0.0f);
    const float zoom = ui->motion().zoom_target;
    ui->double_tap(centre());
    EXPECT_EQ(ui->motion().zoom_target, zoom) << "no double tap over the bird view";
    EXPECT_FALSE(ui->toggle_birdview());
    EXPECT_TRUE(ui->is_birdview_visible()) << "closing, not closed yet";
    EXPECT_TRUE(ui->motion().birdview);
    ui->advance_animation(1.0f);
    EXPECT_FALSE(ui->is_birdview_visible());
    EXPECT_FALSE(ui->motion().birdview);
    EXPECT_EQ(view->drawing_options.copy().scene_alpha, 1.0f);
    // The bird view's own shapes have left the store too; the test drew no others.
    EXPECT_EQ(view->store.use([](const korvane::player_view_shapes_t& s) { return s.size(); }), 0u);
}

// Outside the simulated PTZ mode the request is refused with false, and no bird view state is
// created.
TEST_F(ControllerMotion, NoBirdViewWithoutSimulatedPtz) {
    view->calibrated_view.transform()(
        [](PlayerViewTransform& t) { t.set_display_mode(DisplayMode::lens_corrected); });
    EXPECT_FALSE(ui->toggle_birdview());
    EXPECT_FALSE(ui->motion().birdview);
}

// The controller is destroyed 0.2 s into the opening, when view state and alpha may be halfway.
// The destructor has to restore both and take its shapes out of the store, because the view lives
// on.
TEST_F(ControllerMotion, DestroyingTheControllerRemovesItsBirdView) {
    const auto before = transform().view_state();
    ASSERT_TRUE(ui->toggle_birdview());
    ui->notify_draw();
    ui->advance_animation(0.2f);
    ui.reset();
    EXPECT_EQ(transform().view_state(), before);
    EXPECT_EQ(view->drawing_options.copy().scene_alpha, 1.0f);
    EXPECT_EQ(view->store.use([](const korvane::player_view_shapes_t& s) { return s.size(); }), 0u);
}

} // namespace player_view_ui_motion_tests

namespace player_view_ui_motion_tests {

// Checks the follower by itself, without a controller: jumping, the size of its sub-steps, its
// damping and its dead zone.
TEST(InertFollower, SnapsWhenJumpingAndSpringsInSubStepsOtherwise) {
    inert_follower_t<glm::vec2> jumping;
    jumping.jump = true;
    EXPECT_EQ(jumping.follow({2.0f, 4.0f}, 0.5f, 0), glm::vec2(2.0f, 4.0f));
    // The velocity is the distance over the time: 2 / 0.5 = 4 and 4 / 0.5 = 8.
    EXPECT_EQ(jumping.velocity, glm::vec2(4.0f, 8.0f));
    // With no time the position still jumps, but the velocity is left alone, which avoids a
    // division by zero.
    EXPECT_EQ(jumping.follow({3.0f, 4.0f}, 0.0f, 0), glm::vec2(3.0f, 4.0f));
    EXPECT_EQ(jumping.velocity, glm::vec2(4.0f, 8.0f)) << "no time, no new velocity";

    // 0.025 s is 0.01 + 0.01 + 0.005.
    inert_follower_t<glm::vec2> spring, by_hand;
    spring.follow({1.0f, 0.0f}, 0.025f, 0);
    for (const float h : {0.01f, 0.01f, 0.005f}) {
        // The acceleration of a critically damped spring, omega squared times the distance less
        // twice omega times the velocity. The velocity is updated before the position uses it; the
        // other order would give different numbers.
        const glm::vec2 a = by_hand.omega2 * (glm::vec2(1.0f, 0.0f) - by_hand.position) -
                            2.0f * by_hand.omega * by_hand.velocity;
        by_hand.velocity += h * a;
        by_hand.position += h * by_hand.velocity;
    }
    EXPECT_NEAR(spring.position.x, by_hand.position.x, 1e-6f);
    EXPECT_NEAR(spring.velocity.x, by_hand.velocity.x, 1e-5f);

    // Critically damped: it gets there without overshooting.
    inert_follower_t<glm::vec3> ptz;
    float highest = 0;
    // Three seconds in steps of 10 ms, keeping the highest value so that even a short overshoot is
    // noticed.
    for (int i = 0; i < 300; ++i)
        highest = std::max(highest, ptz.follow({0.0f, 0.0f, 1.0f}, 0.01f, 0).z);
    EXPECT_LE(highest, 1.0f);
    EXPECT_NEAR(ptz.position.z, 1.0f, 1e-3f);

    // A dead zone halves the pull at its radius.
    inert_follower_t<glm::vec2> soft, hard;
    // One step from rest moves in proportion to the pull. A target 0.5 away with a radius of 0.5
    // must therefore move as far as one 0.25 away without a dead zone.
    soft.follow({0.5f, 0.0f}, 0.01f, 0.5);
    hard.follow({0.25f, 0.0f}, 0.01f, 0);
    EXPECT_FLOAT_EQ(soft.position.x, hard.position.x);
}

} // namespace player_view_ui_motion_tests
