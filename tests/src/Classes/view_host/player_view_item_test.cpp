// The Qt Quick player view's render loop, frame intake, preparation and capture targets, driven
// by a scripted delegate with injected timestamps; the view's own refreshes are suspended.

#include "tests/src/Classes/view_host/view_host_fakes.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "Classes/VulkanGraphics.hpp"

#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/qt_vulkan_test.hpp"

#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace view_host_test;
using frames_t = NewScrubber::frames_type;

// Tests prepare a schema, call renderWithTimestamp or consumeVideo by hand, then read what reached
// the delegate and the recording controllers. Tests that need real zoom or drawings swap the view
// for one with core controllers through make_view.
class PlayerViewItem : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override { make_view(true); }
    // The view goes before the window it is shown in, and both before the base class tears down
    // the graphics. Leaving this to the member destructors would be too late, as they run after
    // TearDown.
    void TearDown() override {
        view.reset();
        window.reset();
        graphics_test::TearDown();
    }

    // With the noted controllers, or the core's when asked.
    void make_view(bool allow_gestures, bool core_controllers = false) {
        GLPlayerView::config_t config;
        config.renderer_delegate = &delegate;
        config.allow_gestures = allow_gestures;
        // The new view is built before the assignment destroys the old one. The delegate and
        // controllers are shared by successive views, so their records carry over.
        view = core_controllers ? std::make_unique<GLPlayerViewItem>(config)
                                : std::make_unique<GLPlayerViewItem>(config, controllers.factory());
        // Refreshes come from the test alone.
        view->suspend();
    }

    // In a small window, so that the item has a size once the scene has synchronised.
    void show_in_window() { ASSERT_NO_THROW(window = shown_window_for(*view)); }

    void prepare(const korvane::schemas::view_t& schema, bool keep_shapes = false) {
        view->prepareWithView(schema, std::nullopt, korvane::field_type_t::soccer, keep_shapes, std::nullopt);
    }

    // The view's core controller.
    korvane::player_view_ui_t& ui() const {
        // The cast gives null both before the first preparation, when there is no controller, and
        // for a recording controller, so either case throws. The returned reference is good only
        // until the next preparation replaces the controller, so call ui() again after each one.
        const auto adapter = std::dynamic_pointer_cast<PlayerViewUI>(view->getCppViewUI());
        if (!adapter)
            throw std::logic_error("the view has no core controller");
        return adapter->controller();
    }

    // How many shapes of each kind a view's store draws.
    struct counts_t {
        // `all` also counts kinds not listed here, so {2, 0, 2} says that two markers are there
        // and nothing else is.
        std::size_t markers = 0;
        std::size_t field_lines = 0;
        std::size_t all = 0;
        bool operator==(const counts_t&) const = default;
    };
    static counts_t counts(korvane::view_t& core) {
        // All three numbers come from one use() call, so they describe the same state of the
        // store.
        return core.shapes().use([](const korvane::player_view_shapes_t& s) {
            using namespace korvane;
            return counts_t{s.list<locked_object_t<shapes::PlayerMarkerData>>().size(),
                            s.list<locked_object_t<shapes::sketch_data_t>>().size() +
                                s.list<locked_object_t<shapes::CircleData>>().size() +
                                s.list<locked_object_t<shapes::RectangleData>>().size(),
                            s.size()};
        });
    }

    float surface_scale() const {
        return view->getCppView()->calibrated_view.transform().read(
            [](const Coordinates::PlayerViewTransform& t) { return t.surface_scale(); });
    }

    // The view is declared last and so destroyed first, while the delegate its config points to
    // and the controllers are still there.
    scripted_delegate_t delegate;
    controllers_t controllers;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<GLPlayerViewItem> view;
};

// A refresh the delegate turns down adds its step to the lost time. A ready one hands its own step
// plus the lost time to the controller, at most 0.1, and clears the lost time.
TEST_F(PlayerViewItem, RenderStepAdvancesByTheLostTimeCappedAtATenth) {
    struct case_t {
        std::string name;
        std::vector<double> timestamps;
        std::vector<bool> answers;
        std::vector<float> advanced;
        // Time still waiting for a ready refresh. Steps of 0, 0.02 and 0.03 that are all turned
        // down leave 0.05, while in the capped case the 0.15 gathered becomes 0.1 and the excess
        // is dropped, leaving 0.
        double lost_after;
    };
    const std::vector<case_t> cases = {
        {"three refreshes a sixtieth apart",
         {10, 10 + 1 / 60.0, 10 + 2 / 60.0, 10 + 3 / 60.0},
         {false, false, false, true},
         {0.05f},
         0},
        {"lost time over a tenth", {10, 10.05, 10.1, 10.15}, {false, false, false, true}, {0.1f}, 0},
        {"nothing ready", {10, 10.02, 10.05}, {false, false, false}, {}, 0.05},
        {"every refresh ready", {10, 10.02, 10.04}, {true, true, true}, {0.0f, 0.02f, 0.02f}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view has no earlier timestamp and no lost time, so each case starts with a step of
        // 0.
        make_view(true);
        prepare(demo_view(true));
        delegate.answers.assign(c.answers.begin(), c.answers.end());
        for (const double t : c.timestamps)
            view->renderWithTimestamp(t);
        const auto& advanced = controllers.last().advanced;
        // The loop below indexes both lists, so a difference in length has to end the test here.
        ASSERT_EQ(advanced.size(), c.advanced.size());
        for (std::size_t i = 0; i < advanced.size(); ++i)
            EXPECT_NEAR(advanced[i], c.advanced[i], 1e-5) << i;
        EXPECT_NEAR(view->lostTime(), c.lost_after, 1e-9);
    }
}

TEST_F(PlayerViewItem, StepIsZeroForTimesNotLaterAndAfterResume) {
    prepare(demo_view(true));
    for (const double t : {5.0, 5.5, 5.5, 5.2, 5.6})
        view->renderWithTimestamp(t);
    // After this round 9.0 counts as a first timestamp, with a step of 0 where 5.6 would have
    // given 3.4. The closing suspend stops the view's own refreshes again.
    view->suspend();
    view->resume();
    view->suspend();
    view->renderWithTimestamp(9.0);
    view->renderWithTimestamp(9.25);
    std::vector<double> steps;
    // The delegate is asked with the plain step: the 0.5 here is above the tenth that limits what
    // a controller is advanced by.
    for (const auto& [t, step] : delegate.asked)
        steps.push_back(step);
    const std::vector<double> expected = {0, 0.5, 0, 0, 0.1, 0, 0.25};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_NEAR(steps[i], expected[i], 1e-9) << i;
}

// Frames gather by position over several calls, and an empty interval leaves its position as it
// was. The number of entries passed sets the size of the set, so three complete one even though
// the view has four cameras.
TEST_F(PlayerViewItem, FrameSetCompletesOnceEveryStreamHasAFrame) {
    prepare(demo_view(true));
    const auto time = korvane::time_point_t::from_seconds(2.0);
    const frames_t partial = {frame(), frame(), korvane::frame_interval_t{}};
    EXPECT_FALSE(view->consumeVideo(partial, time, std::nullopt));
    const frames_t rest = {korvane::frame_interval_t{}, korvane::frame_interval_t{}, frame()};
    // This fills only the third position. The first two still hold the frames of the call before,
    // so the set is complete.
    EXPECT_TRUE(view->consumeVideo(rest, time, korvane::schemas::color_calibration_t{}));
    EXPECT_EQ(view->getCurrentVideoTime(), time);
    EXPECT_TRUE(view->hasColorCorrection());
    // The incomplete call moved no playhead; only the completing one did.
    ASSERT_EQ(controllers.last().playheads.size(), 1u);
    EXPECT_EQ(controllers.last().playheads.front(), time);

    // Another number of entries starts the set again.
    EXPECT_FALSE(view->consumeVideo(partial, time, std::nullopt));
    const frames_t four = {korvane::frame_interval_t{}, korvane::frame_interval_t{}, frame(),
                           korvane::frame_interval_t{}};
    EXPECT_FALSE(view->consumeVideo(four, time, std::nullopt));
    const frames_t all_four = {frame(), frame(), frame(), frame()};
    EXPECT_TRUE(view->consumeVideo(all_four, time, std::nullopt));
    // The completing call came without a calibration, which clears the one set earlier.
    EXPECT_FALSE(view->hasColorCorrection());
    // Four cameras, four frames: drawable.
    EXPECT_TRUE(view->hasFrame());

    // A preview stream carries every camera of the view in one picture: one frame draws them all.
    view->prepareWithView(demo_view(true), std::nullopt, korvane::field_type_t::soccer, false, 1);
    // Preparation drops the frames held so far, so the view cannot draw until a new set arrives.
    EXPECT_FALSE(view->hasFrame());
    EXPECT_TRUE(view->consumeVideo(frames_t{frame()}, time, std::nullopt));
    EXPECT_TRUE(view->hasFrame());
}

// The position is observed through the log: preparing b stores the position of a, and preparing a
// again reads it back. The window is needed to give the item a size.
TEST_F(PlayerViewItem, PreparingAViewAgainRestoresItsRememberedPosition) {
    ASSERT_NO_FATAL_FAILURE(show_in_window());
    const auto a = demo_view(true), b = demo_view(false);
    testing::internal::CaptureStderr();
    prepare(a);
    prepare(b);
    prepare(a);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string setting = "setting ";
    // This finds the first mention of a. Requiring it to precede the first "getting " shows that
    // it belongs to the storing line and that nothing was read before.
    const auto set_a = log.find(" for view " + std::string(a.id));
    const auto get_a = log.find("getting ");
    ASSERT_NE(set_a, std::string::npos) << log;
    ASSERT_NE(get_a, std::string::npos) << log;
    EXPECT_LT(set_a, get_a);
    EXPECT_NE(log.find(" for view " + std::string(b.id)), std::string::npos) << log;
    // The position read back is the one stored.
    const auto line_end = [&](std::size_t from) { return log.find('\n', from); };
    // Searching back from the mention of a finds the "setting " of the same line; what lies
    // between the two is the position as text.
    const std::string stored = log.substr(log.rfind(setting, set_a) + setting.size(),
                                          set_a - log.rfind(setting, set_a) - setting.size());
    // The 8 is the length of "getting ", so this is the rest of the line, position and view id
    // together.
    const std::string got = log.substr(get_a + 8, line_end(get_a) - get_a - 8);
    EXPECT_EQ(got, stored + " for view " + std::string(a.id));
}

TEST_F(PlayerViewItem, CaptureTargetIsAddedOnceAndForgottenByAPreparation) {
    prepare(demo_view(true));
    my_vulkan::helpers::offscreen_render_target_t capture(device(), VK_FORMAT_B8G8R8A8_UNORM, {64, 36}, false,
                                                          2);
    const auto target = capture.render_target();
    testing::internal::CaptureStderr();
    view->addTarget(target);
    view->addTarget(target);
    prepare(demo_view(true));
    view->addTarget(target);
    // The capture is local and the view lives until TearDown, so the target is taken out before
    // the capture goes. The second call covers removing a target that is no longer there.
    view->removeTarget(target);
    view->removeTarget(target);
    const std::string log = testing::internal::GetCapturedStderr();
    // This text is also part of the "not actually" message, four characters in. If the first
    // addition were not logged, the match would land behind `second` and the order check would
    // fail.
    const auto first = log.find("actually adding capture target to gl player view");
    const auto second = log.find("not actually adding capture target to gl player view");
    // Starting 10 characters on skips the match inside the "not actually" message, so only the
    // addition after the second preparation can be found.
    const auto third = log.find("actually adding capture target to gl player view", second + 10);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(third, std::string::npos) << log;
}

// Without clipping both edges are cylindrical, and a planar edge leaves the other one alone. The
// feather is 0.05 only for a raw layout that has rows; an empty layout counts as none.
TEST_F(PlayerViewItem, ClipEdgesAndRawLayoutFollowTheSchema) {
    using type_t = korvane::schemas::clipping_t::type_t;
    struct case_t {
        std::string name;
        std::optional<korvane::schemas::clipping_t> clipping;
        std::optional<korvane::schemas::raw_layout_t> raw_layout;
        bool top_cylindrical;
        bool bottom_cylindrical;
        float feather;
    };
    korvane::schemas::clipping_t planar_top;
    planar_top.top_type = type_t::planar;
    korvane::schemas::clipping_t planar_bottom;
    planar_bottom.bottom_type = type_t::planar;
    const korvane::schemas::raw_layout_t rows{{{{0, 1}, {2, 3}}}};
    const std::vector<case_t> cases = {
        {"no clipping", std::nullopt, std::nullopt, true, true, 0},
        {"planar top", planar_top, std::nullopt, false, true, 0},
        {"planar bottom", planar_bottom, std::nullopt, true, false, 0},
        {"raw layout with rows", std::nullopt, rows, true, true, 0.05f},
        {"raw layout without rows", std::nullopt, korvane::schemas::raw_layout_t{}, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto schema = demo_view(true);
        schema.clipping = c.clipping;
        schema.raw_layout = c.raw_layout;
        // The same view is prepared for every case, so this also shows that settings do not
        // linger: the top is cylindrical again after the planar top case, and the feather returns
        // to 0 after the rows.
        prepare(schema);
        const auto options = view->getCppView()->drawing_options.read([](const auto& o) { return o; });
        EXPECT_EQ(options.clip_top_cylindrical, c.top_cylindrical);
        EXPECT_EQ(options.clip_bottom_cylindrical, c.bottom_cylindrical);
        EXPECT_FLOAT_EQ(options.feather, c.feather);
    }
}

TEST_F(PlayerViewItem, PreparationHandsOutFreshDefaultOptions) {
    prepare(demo_view(true));
    // A reference and not a copy: the checks below need the original object to outlive the next
    // preparation.
    CameraViewOptions& before = view->options();
    before.showFPS = true;
    before.enableCrossfade = false;
    view->setDragMode(1);
    prepare(demo_view(true));
    CameraViewOptions& after = view->options();
    EXPECT_NE(&before, &after);
    EXPECT_FALSE(after.showFPS);
    EXPECT_TRUE(after.enableCrossfade);
    EXPECT_EQ(view->dragMode(), 0);
    // Holders of the old object may still read it.
    EXPECT_TRUE(before.showFPS);
}

TEST_F(PlayerViewItem, KeptShapesCarryTheDrawingsToTheNextController) {
    prepare(demo_view(true));
    controllers.last().drawings = std::string("an arrow");
    prepare(demo_view(true), true);
    // Each preparation makes one controller.
    ASSERT_EQ(controllers.made->size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(controllers.last().drawings), "an arrow");
    // The old controller went before the new one came.
    EXPECT_EQ(controllers.made->front().use_count(), 1);
    prepare(demo_view(true), false);
    EXPECT_FALSE(controllers.last().drawings.has_value());
}

TEST_F(PlayerViewItem, DefaultControllersAreTheCores) {
    make_view(true, true);
    // Controllers are made by a preparation, not by the constructor.
    EXPECT_EQ(view->getCppViewUI(), nullptr);
    prepare(demo_view(true));
    EXPECT_NE(std::dynamic_pointer_cast<PlayerViewUI>(view->getCppViewUI()), nullptr);
    // An empty factory makes none.
    view = std::make_unique<GLPlayerViewItem>(GLPlayerView::config_t{}, PlayerViewController::factory_t{});
    prepare(demo_view(true));
    EXPECT_EQ(view->getCppViewUI(), nullptr);
}

// Each round marks a spot, opens the bird view (its field drawing goes into the view's store)
// and prepares again: the markers move on, the field drawing stays with the view it was drawn in.
TEST_F(PlayerViewItem, PreparationCarriesTheAnnotationsAndLeavesTheBirdViewBehind) {
    make_view(true, true);
    prepare(demo_view(true));
    // The second round carries a marker that was already carried once, next to a new one.
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ui().set_tap_mode(korvane::tap_mode_t::player_marker);
        ui().tap(korvane::coordinates::user_interface(0.0f, 0.0f));
        ASSERT_TRUE(ui().toggle_birdview()) << "the calibrated panorama simulates a PTZ camera";
        // Holding the old view keeps its store readable after the preparation replaces it.
        const auto old_view = view->getCppView();
        const counts_t drawn = counts(*old_view);
        // In round 2 this is the carried marker plus the one just placed.
        ASSERT_EQ(drawn.markers, round);
        ASSERT_GT(drawn.field_lines, 0u);

        prepare(demo_view(true), true);
        const auto new_view = view->getCppView();
        ASSERT_NE(new_view, old_view);
        EXPECT_EQ(counts(*new_view), (counts_t{round, 0, round}));
        EXPECT_EQ(counts(*old_view), counts_t{}) << "nothing left or queued in the old store";
        EXPECT_EQ(ui().annotations().size(), round);
        EXPECT_FALSE(ui().is_birdview_visible());
        EXPECT_EQ(new_view->drawing_options.copy().scene_alpha, 1.0f);
    }
    // The carried handles are the new store's: undo erases there.
    ui().undo_last_annotation();
    // Of the two markers one is left. A handle still tied to an old store would have left both
    // here.
    EXPECT_EQ(counts(*view->getCppView()), (counts_t{1, 0, 1}));

    prepare(demo_view(true), false);
    EXPECT_FALSE(ui().has_annotations());
    EXPECT_EQ(counts(*view->getCppView()), counts_t{});
}

// The lost refresh and the 39 ready ones give the animation 40 sixtieths, about 0.67 seconds, to
// reach twice the starting scale.
TEST_F(PlayerViewItem, RenderStepAdvancesTheCoreControllersZoom) {
    make_view(true, true);
    ASSERT_NO_FATAL_FAILURE(show_in_window());
    prepare(demo_view(true));
    // The first refresh has a step of 0 and only sets the time from which later steps are
    // measured.
    view->renderWithTimestamp(20);
    const float start = surface_scale();
    ui().zoom_center_by(2, true);
    const float target = ui().motion().zoom_target;
    ASSERT_NEAR(target, 2 * start, 1e-4f * start);

    // Not ready: no time passes for the animation.
    delegate.answers = {false};
    view->renderWithTimestamp(20 + 1 / 60.0);
    EXPECT_EQ(surface_scale(), start);
    std::vector<float> scales;
    for (int i = 2; i <= 40; ++i) {
        delegate.answers = {true};
        view->renderWithTimestamp(20 + i / 60.0);
        scales.push_back(surface_scale());
    }
    // The first ready refresh catches up on the one lost, then each moves on by a sixtieth.
    EXPECT_GT(scales.front(), start);
    // Two sixtieths, about 0.033, stay below the cap of a tenth, so the whole lost step is made up
    // and the zoom is still under way.
    EXPECT_LT(scales.front(), target);
    for (std::size_t i = 1; i < scales.size(); ++i)
        EXPECT_GE(scales[i], scales[i - 1]) << i;
    // Index 3 is the refresh at 5/60, about 0.083 seconds into the animation.
    EXPECT_LT(scales[3], target) << "animated over several refreshes";
    EXPECT_NEAR(scales.back(), target, 1e-3f * target);
}

// After destroy() the getters answer null, false or empty, and a refresh returns without asking
// the delegate.
TEST_F(PlayerViewItem, DestroyedViewAnswersNothing) {
    prepare(demo_view(true));
    view->destroy();
    EXPECT_EQ(view->getCppView(), nullptr);
    EXPECT_FALSE(view->hasFrame());
    EXPECT_FALSE(view->getPTZ().has_value());
    EXPECT_FALSE(view->canBeginFrame());
    view->renderWithTimestamp(1.0);
    EXPECT_TRUE(delegate.asked.empty());
    // The target taken earlier begins no frame and has no rectangle.
    EXPECT_THROW(view->render_target().begin({{0, 0}, {1, 1}}), std::runtime_error);
    // Destroying twice has to be accepted; the view object itself goes later, in TearDown.
    view->destroy();
}

} // namespace
