// The player view controller's tools over a view with a real transform, calibrated view and shape
// store.

#include "renderer/player_view_ui.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/scripted_view.hpp"
#include "support/segmentation_script.hpp"

namespace player_view_ui_tests {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::drag_mode_t;
using korvane::locked_object_t;
using korvane::player_view_shapes_t;
using korvane::player_view_ui_t;
using korvane::Shape;
using korvane::tap_mode_t;
using korvane::time_point_t;
using korvane::coordinates::Camera;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::user_interface;
using korvane::coordinates::Viewport;
namespace shapes = korvane::shapes;

// A colour pair of its own for every kind, which a test may change.
struct palette_t {
    // A kind with no entry here gets the computed pair below, so a test writes only the kinds
    // whose colours it wants to control or to change halfway.
    std::map<Shape, player_view_ui_t::color_pair_t> colors;

    player_view_ui_t::color_pair_t operator()(Shape shape) const {
        if (const auto it = colors.find(shape); it != colors.end())
            return it->second;
        // The kind with value 4 has k = 0.25 and gets (0.25, 0.5, 0.75, 1) and (0.75, 0.25, 0.25,
        // 1). Neighbouring kinds differ by 1/16 in red, and the green of 0.5 against 0.25 keeps
        // the two colours of a pair apart for any k, so a tool that takes the wrong kind or the
        // wrong half is noticed.
        const float k = float(static_cast<int>(shape)) / 16.0f;
        return {glm::vec4(k, 0.5f, 1.0f - k, 1.0f), glm::vec4(1.0f - k, 0.25f, k, 1.0f)};
    }
};

// Holds one view and one controller on top of it, and lets a test compute its taps and drags from
// field positions instead of fixed pixels. count() and total() look into the view's store while
// kinds() reads the controller's own list, so a test can tell a shape that exists from one the
// controller knows about.
class ControllerTools : public ::testing::Test {
protected:
    // make() runs in the constructor's body, when the members are already constructed, so its
    // lambda may capture this.
    explicit ControllerTools(DisplayMode mode = DisplayMode::simulated_ptz) { make(mode); }

    void make(DisplayMode mode) {
        // The old controller is destroyed first, while the fixture still holds the view it was
        // made with. The palette is not touched, so colours a test has overridden also hold for
        // the new pair.
        ui.reset();
        view = std::make_shared<korvane::test::scripted_view_t>(
            korvane::test::calibrated_pair({640, 360}, mode));
        // The lambda looks the colour up at each call, which is why a palette entry changed
        // between two taps shows in the second one.
        ui = std::make_unique<player_view_ui_t>(
            view, [this](Shape s) { return palette(s); }, korvane::field_type_t::soccer);
    }

    // A fresh copy at each call: positions computed after make() belong to the new view, while a
    // copy already held does not follow later changes.
    PlayerViewTransform transform() const { return view->calibrated_view.transform().copy(); }
    user_interface seen(Field f) const { return transform().to<user_interface>(Model(f.x, f.y, 0.0f)); }
    // Where tracked items are drawn: a metre above the ground.
    user_interface seen_item(Field f) const { return transform().to<user_interface>(Model(f.x, f.y, 1.0f)); }
    Field field_of(user_interface p) const { return transform().to<Field>(p); }

    void track(std::map<std::string, Field> items) {
        korvane::view_interface_t::tracked_items_t tracked;
        for (const auto& [id, at] : items) {
            // Only the position is filled in; the other fields keep their defaults, so an item
            // here is no more than an id and a place.
            korvane::tracked_item_render_info_t item;
            item.position = at;
            tracked[id] = item;
        }
        view->set_tracked_items(std::move(tracked));
    }

    template <class V> std::size_t count() const {
        return view->store.use(
            [](const player_view_shapes_t& s) { return s.list<locked_object_t<V>>().size(); });
    }
    std::size_t total() const {
        return view->store.use([](const player_view_shapes_t& s) { return s.size(); });
    }
    template <class V> V newest() const {
        // last() gives null when the store has no shape of the kind. Throwing turns that into a
        // failed test with a message instead of a null dereference.
        auto* last = view->store.last<locked_object_t<V>>();
        if (!last)
            throw std::runtime_error("no shape of the kind");
        // The copy is a snapshot, so a test can keep the value from before a move and compare it
        // with what a second call returns.
        return last->copy();
    }
    // Gives the index() of each annotation in list order. The tests compare with plain numbers: 0
    // arrow, 1 ballistic arrow, 2 cut-out, 3 circle, 5 curve, 7 player marker, 9 rectangle, 10
    // sketch. Reordering the alternatives of the annotation type shifts these numbers and breaks
    // the comparisons.
    std::vector<std::size_t> kinds() const {
        std::vector<std::size_t> out;
        for (const auto& it : ui->annotations())
            out.push_back(it.index());
        return out;
    }

    palette_t palette;
    std::shared_ptr<korvane::test::scripted_view_t> view;
    // Declared last and so destroyed first, while the palette that its colour lambda reads is
    // still alive.
    std::unique_ptr<player_view_ui_t> ui;
};

// The same tools over a view that does not simulate a PTZ camera, where curves lie on the camera
// plane and shape drags draw nothing.
class ControllerToolsOnPlainCameras : public ControllerTools {
protected:
    ControllerToolsOnPlainCameras() : ControllerTools(DisplayMode::lens_corrected) {}
};

TEST_F(ControllerTools, MarkerStandsOnTheNearbyItemOrOnTheTappedGround) {
    track({{"7", Field(3, 12)}});
    ui->set_tap_mode(tap_mode_t::player_marker);

    // The tap lands 10 units beside the drawn item, yet the marker must take the item's own
    // position. That is why the comparison below is exact, while the ground tap further down goes
    // through the transform and back and needs a tolerance.
    ui->tap(user_interface(seen_item(Field(3, 12)) + glm::vec2(10, 0)));
    auto marker = newest<shapes::PlayerMarkerData>();
    EXPECT_EQ(marker.position, Field(3, 12));
    EXPECT_EQ(marker.player, std::optional<std::string>("7"));
    EXPECT_EQ(marker.primary_color, palette(Shape::player_marker).first);
    EXPECT_EQ(marker.secondary_color, palette(Shape::player_marker).second);

    const user_interface far = seen(Field(-20, -5));
    ui->tap(far);
    marker = newest<shapes::PlayerMarkerData>();
    // With no item near the tap the marker is bound to nobody and keeps the tapped place.
    EXPECT_FALSE(marker.player);
    EXPECT_NEAR(marker.position.x, -20, 1e-2);
    EXPECT_NEAR(marker.position.y, -5, 1e-2);
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{7, 7}));
}

TEST_F(ControllerTools, ConnectedLinesToggleTheirPlayersAndTakeTheColourOnlyOnAnAdd) {
    track({{"a", Field(-10, 5)}, {"b", Field(10, 5)}});
    ui->set_tap_mode(tap_mode_t::connected_lines);
    const glm::vec4 first(1, 0, 0, 1), second(0, 1, 0, 1);

    ui->tap(seen(Field(0, -30)));
    EXPECT_EQ(total(), 0u) << "no item near the tap";

    // Both halves of the pair are set alike, so the test does not depend on which half the lines
    // use.
    palette.colors[Shape::connected_lines] = {first, first};
    ui->tap(seen_item(Field(-10, 5)));
    palette.colors[Shape::connected_lines] = {second, second};
    // The second tap on the same item takes the player out again. The shape itself stays in the
    // store with an empty player list and its first colour.
    ui->tap(seen_item(Field(-10, 5)));
    auto lines = newest<shapes::ConnectedLinesData>();
    EXPECT_TRUE(lines.players.empty()) << "the same player twice removes it";
    EXPECT_EQ(lines.color, first) << "a removal keeps the colour";

    // Adding a player to the emptied shape reuses it: the count stays at 1 and the colour becomes
    // the one the palette holds at this tap.
    ui->tap(seen_item(Field(10, 5)));
    lines = newest<shapes::ConnectedLinesData>();
    EXPECT_EQ(lines.players, std::vector<std::string>{"b"});
    EXPECT_EQ(lines.color, second);
    EXPECT_EQ(count<shapes::ConnectedLinesData>(), 1u);
}

TEST_F(ControllerTools, PolygonIsFinishableFromThreePlayersAndAFinishedOneStartsAnew) {
    track({{"a", Field(-10, 5)}, {"b", Field(10, 5)}, {"c", Field(0, 15)}});
    ui->set_tap_mode(tap_mode_t::polygon);
    ui->tap(seen_item(Field(-10, 5)));
    ui->tap(seen_item(Field(10, 5)));
    EXPECT_FALSE(ui->last_shape_finishable()) << "two players";
    ui->tap(seen_item(Field(0, 15)));
    EXPECT_TRUE(ui->last_shape_finishable()) << "three players";
    EXPECT_EQ(newest<shapes::PolygonData>().get_player_ids(), (std::vector<std::string>{"a", "b", "c"}));

    ui->finish_last_shape();
    EXPECT_FALSE(ui->last_shape_finishable());
    // Player b is already in the finished polygon. Were that one still open, this tap would take b
    // out of it; instead a second polygon starts with b alone.
    ui->tap(seen_item(Field(10, 5)));
    EXPECT_EQ(count<shapes::PolygonData>(), 2u);
    EXPECT_EQ(newest<shapes::PolygonData>().get_player_ids(), std::vector<std::string>{"b"});
    EXPECT_EQ(newest<shapes::PolygonData>().color, palette(Shape::polygon).first);
}

TEST_F(ControllerTools, FinishableAnswersFromTheNewestPolygonEvenWhenItIsDone) {
    track({{"a", Field(-10, 5)}, {"b", Field(10, 5)}, {"c", Field(0, 15)}});
    ui->set_tap_mode(tap_mode_t::polygon);
    for (const Field& f : {Field(-10, 5), Field(10, 5), Field(0, 15)})
        ui->tap(seen_item(f));
    // Switching the tool finishes the polygon.
    ui->set_tap_mode(tap_mode_t::connected_lines);
    ui->tap(seen_item(Field(-10, 5)));
    ui->tap(seen_item(Field(10, 5)));
    EXPECT_FALSE(newest<shapes::ConnectedLinesData>().finished);
    // The newest polygon has its three players but is finished, so the answer is false although
    // the newer lines are open and hold two players.
    EXPECT_FALSE(ui->last_shape_finishable()) << "open connected lines are not looked at";
}

TEST_F(ControllerTools, CurvePointsCarryThePlayheadOnTheField) {
    ui->set_tap_mode(tap_mode_t::curve);
    ui->tap(seen(Field(0, 0)));
    // The playhead set here is stamped on points added from now on; the first point keeps time 0.
    ui->notify_playhead(time_point_t(90000));
    ui->tap(seen(Field(5, 0)));
    const auto& curve = *ui->get_last_curve();
    curve.read([](const shapes::CurveData& c) {
        ASSERT_EQ(c.times().size(), 2u);
        EXPECT_EQ(c.times()[0], time_point_t(0)) << "before any playhead";
        EXPECT_EQ(c.times()[1], time_point_t(90000));
        EXPECT_NEAR(c.points()[1].x, 5, 1e-2);
        // The curve is blue whatever the palette says; its colour does not come from the provider.
        EXPECT_EQ(c.color(), glm::vec4(0, 0, 1, 1));
        EXPECT_EQ(std::get<coordinate_system_t>(c.sketch().copy().transform), coordinate_system_t::field);
    });
    EXPECT_TRUE(ui->last_shape_finishable());
    // Only the newest point goes. The curve stays in the store with one point, so the reference
    // taken above can still be read.
    ui->undo_last_point_in_shape();
    EXPECT_EQ(curve.read([](const shapes::CurveData& c) { return c.points().size(); }), 1u);

    // This point joins the curve that is still open. After finish_last_shape() the next one has to
    // start a second curve, which therefore holds the single time 9000 and neither 0 nor 45000.
    ui->add_curve_point_with_playhead(Field(1, 2), time_point_t(45000));
    ui->finish_last_shape();
    ui->add_curve_point_with_playhead(Field(3, 4), time_point_t(9000));
    EXPECT_EQ(count<shapes::CurveData>(), 2u) << "a done curve is never reopened";
    EXPECT_EQ(ui->get_last_curve()->read([](const shapes::CurveData& c) { return c.times(); }),
              std::vector<time_point_t>{time_point_t(9000)});
}

TEST_F(ControllerToolsOnPlainCameras, CurvePointsLieOnTheCameraPlane) {
    ui->set_tap_mode(tap_mode_t::curve);
    const user_interface p(200, 120);
    ui->tap(p);
    // The expected point is the tap in camera coordinates divided by its depth, which puts it on
    // the plane z = 1: a camera point (2, 1, 4) would be stored as (0.5, 0.25).
    const Camera c = transform().to<Camera>(p);
    ui->get_last_curve()->read([&](const shapes::CurveData& curve) {
        EXPECT_EQ(std::get<coordinate_system_t>(curve.sketch().copy().transform),
                  coordinate_system_t::camera);
        ASSERT_EQ(curve.points().size(), 1u);
        EXPECT_FLOAT_EQ(curve.points()[0].x, c.x / c.z);
        EXPECT_FLOAT_EQ(curve.points()[0].y, c.y / c.z);
    });
}

// A tap whose field point lies at x, nudged until it stands at x or beyond.
user_interface at_x(const PlayerViewTransform& t, float x) {
    user_interface p = t.to<user_interface>(Model(x, 0.0f, 0.0f));
    // Finds out which way on the screen the field's x grows by looking one metre further. The huge
    // value is only a direction for nextafter.
    const float larger = t.to<user_interface>(Model(x + 1, 0.0f, 0.0f)).x > p.x ? 1e9f : -1e9f;
    // The way to the screen and back rounds, so a point meant for 115 may come back slightly below
    // it. Each step moves p.x by the smallest possible float; the cap of 100000 steps ends the
    // search if x is not reached, and the caller asserts the result.
    for (int i = 0; i < 100000 && t.to<Field>(p).x < x; ++i)
        p.x = std::nextafter(p.x, larger);
    return p;
}

TEST_F(ControllerTools, ShapeDragsStartInsideTheFieldBoundsOnly) {
    struct case_t {
        drag_mode_t mode;
        // The index that kinds() reports for the shape this mode draws.
        std::size_t kind;
    };
    const std::vector<case_t> cases{{drag_mode_t::arrow, 0},
                                    {drag_mode_t::ballistic_arrow, 1},
                                    {drag_mode_t::rectangle, 9},
                                    {drag_mode_t::circle, 3}};
    const auto t = transform();
    const user_interface inside = t.to<user_interface>(Model(114.9f, 0.0f, 0.0f));
    const user_interface outside = at_x(t, 115.0f);
    ASSERT_LT(t.to<Field>(inside).x, 115.0f);
    // The bound is exclusive: a start at 115 or just beyond draws nothing, while 114.9 does. The
    // asserts make sure the two points really lie on either side before a tool is judged by them.
    ASSERT_GE(t.to<Field>(outside).x, 115.0f);
    for (const auto& c : cases) {
        // A new view and controller for each mode, so that total() starts at 0 and kinds() holds
        // this mode's shape alone.
        make(DisplayMode::simulated_ptz);
        ui->set_drag_mode(c.mode);
        ui->begin_drag(outside, false);
        // Moving back inside must not start the shape late; whether a drag draws is settled by
        // where it begins.
        ui->continue_drag(inside, user_interface(0, 0), 0.01f);
        ui->end_drag(0.01f);
        EXPECT_EQ(total(), 0u) << "from 115 m nothing, mode " << int(c.mode);

        ui->begin_drag(inside, false);
        ui->continue_drag(seen(Field(20, 10)), user_interface(0, 0), 0.01f);
        ui->end_drag(0.01f);
        EXPECT_EQ(kinds(), std::vector<std::size_t>{c.kind}) << "from 114.9 m, mode " << int(c.mode);
    }
    // The end points follow the drag; each shape takes its kind's colour.
    make(DisplayMode::simulated_ptz);
    ui->set_drag_mode(drag_mode_t::arrow);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->continue_drag(seen(Field(8, 3)), user_interface(0, 0), 0.01f);
    // At x = 130 this move is beyond the bound, so the arrow keeps its end from the move before,
    // (8, 3), instead of being clamped to the edge.
    ui->continue_drag(seen(Field(130, 3)), user_interface(0, 0), 0.01f);
    auto arrow = newest<shapes::ArrowData>();
    EXPECT_NEAR(arrow.from.x, 0, 1e-2);
    EXPECT_NEAR(arrow.to.x, 8, 1e-2) << "a move outside the bounds is not taken";
    EXPECT_NEAR(arrow.to.y, 3, 1e-2);
    EXPECT_EQ(arrow.color, palette(Shape::arrow).first);
    ui->set_drag_mode(drag_mode_t::circle);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->continue_drag(seen(Field(4, 0)), user_interface(0, 0), 0.01f);
    const auto circle = newest<shapes::CircleData>();
    EXPECT_NEAR(circle.to.x, 4, 1e-2);
    EXPECT_EQ(circle.fill_style, shapes::fill_style_t::pattern);
    EXPECT_EQ(circle.line_width, 0.25f);
    ui->set_drag_mode(drag_mode_t::rectangle);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->continue_drag(seen(Field(4, 2)), user_interface(0, 0), 0.01f);
    const auto rectangle = newest<shapes::RectangleData>();
    EXPECT_NEAR(rectangle.to().y, 2, 1e-2);
    EXPECT_EQ(rectangle.color(), palette(Shape::rectangle).first);
    ui->set_drag_mode(drag_mode_t::ballistic_arrow);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->continue_drag(seen(Field(-6, 2)), user_interface(0, 0), 0.01f);
    const auto ballistic = view->store.last<locked_object_t<shapes::BallisticArrowData>>()->read(
        [](const shapes::BallisticArrowData& b) { return b.end(); });
    EXPECT_NEAR(ballistic.x, -6, 1e-2);
    // Both ends of the drag are on the ground, so the arrow lands at height 0.
    EXPECT_EQ(ballistic.z, 0.0f);
    // Moves of a drag that drew nothing leave the older arrow alone.
    ui->set_drag_mode(drag_mode_t::arrow);
    // The newest arrow in the store is still the one from the earlier drag. This drag starts
    // outside and owns no shape, so the next move must leave that arrow's end at x = 8 rather than
    // pull it to -3.
    ui->begin_drag(outside, false);
    ui->continue_drag(seen(Field(-3, -3)), user_interface(0, 0), 0.01f);
    EXPECT_NEAR(newest<shapes::ArrowData>().to.x, 8, 1e-2);
}

TEST_F(ControllerToolsOnPlainCameras, ShapeDragsDrawNothingWithoutSimulatedPtz) {
    for (const drag_mode_t mode :
         {drag_mode_t::arrow, drag_mode_t::ballistic_arrow, drag_mode_t::rectangle, drag_mode_t::circle}) {
        ui->set_drag_mode(mode);
        ui->begin_drag(user_interface(300, 180), false);
        ui->continue_drag(user_interface(340, 200), user_interface(0, 0), 0.01f);
        ui->end_drag(0.01f);
    }
    EXPECT_EQ(total(), 0u);
    // The controller's list has to be empty too, not just the store.
    EXPECT_FALSE(ui->has_annotations());
}

TEST_F(ControllerTools, SketchFollowsTheDragOnTheFieldThroughTheSketcher) {
    ui->set_drag_mode(drag_mode_t::sketch);
    ui->begin_drag(seen(Field(0, 0)), false);
    for (int i = 1; i <= 10; ++i)
        ui->continue_drag(seen(Field(float(i), 0.5f * float(i))), user_interface(0, 0), 0.016f);
    ui->end_drag(0.016f);
    const auto sketch = newest<shapes::sketch_data_t>();
    EXPECT_EQ(std::get<coordinate_system_t>(sketch.transform), coordinate_system_t::field);
    EXPECT_EQ(sketch.feather, glm::vec2(0.1f, 0.1f));
    EXPECT_EQ(sketch.color, palette(Shape::sketch).first);
    const auto& vertices = sketch.line.vertices();
    // The stroke is about 10.6 m long, so at four points per 2 cm the count is far above 200. The
    // loose bound only rules out a line made of the eleven raw inputs.
    ASSERT_GT(vertices.size(), 2 * 100u) << "four points per 2 cm";
    EXPECT_NEAR(vertices.front().position.x, 0, 1e-2);
    EXPECT_NEAR(glm::length(vertices.front().offset), 0.2f, 1e-5f);
    // The stroke ends at the last midpoint, between the last two inputs.
    EXPECT_NEAR(vertices.back().position.x, 9.5f, 0.05f);
    // The last two inputs are (9, 4.5) and (10, 5), whose midpoint is (9.5, 4.75).
    EXPECT_NEAR(vertices.back().position.y, 4.75f, 0.05f);
}

TEST_F(ControllerTools, UndoingTheSketchBeingDrawnDropsItsSketcher) {
    ui->set_drag_mode(drag_mode_t::sketch);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->continue_drag(seen(Field(1, 0)), user_interface(0, 0), 0.016f);
    ui->undo_last_annotation();
    view->store.update();
    EXPECT_EQ(total(), 0u);
    // A write into the erased sketch would show here under the address sanitizer.
    ui->continue_drag(seen(Field(2, 0)), user_interface(0, 0), 0.016f);
    ui->end_drag(0.016f);
    // The same again with clear_annotations() in place of undo, and this time before the sketch
    // has had a single move.
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->clear_annotations();
    view->store.update();
    ui->continue_drag(seen(Field(2, 0)), user_interface(0, 0), 0.016f);
    EXPECT_EQ(total(), 0u);
}

TEST_F(ControllerTools, ToolsWithoutAColourProviderThrow) {
    // The new controller is built before the assignment destroys the old one, so for a moment both
    // share the view.
    ui = std::make_unique<player_view_ui_t>(view, nullptr, korvane::field_type_t::soccer);
    ui->set_tap_mode(tap_mode_t::player_marker);
    EXPECT_THROW(ui->tap(seen(Field(0, 0))), std::logic_error);
    ui->set_drag_mode(drag_mode_t::arrow);
    // The colour is asked for when the drag begins, so the throw comes here and not at the first
    // move.
    EXPECT_THROW(ui->begin_drag(seen(Field(0, 0)), false), std::logic_error);
    // Curves need none, and the controller is still usable.
    ui->set_tap_mode(tap_mode_t::curve);
    ui->tap(seen(Field(0, 0)));
    // The single entry also shows that the two calls that threw left nothing in the list.
    EXPECT_EQ(kinds(), std::vector<std::size_t>{5});
}

TEST_F(ControllerTools, UndoAndClearRemoveAnnotationsNewestFirstAndDoNothingWhenEmpty) {
    ui->undo_last_annotation();
    ui->clear_annotations();
    EXPECT_EQ(total(), 0u);
    ui->set_drag_mode(drag_mode_t::arrow);
    // The arrows start at x = 0, 1 and 2 and exist from begin_drag() on, without a move. After one
    // undo the newest must start at 1, which shows that the one at 2 went.
    for (int i = 0; i < 3; ++i) {
        ui->begin_drag(seen(Field(float(i), 0)), false);
        ui->end_drag(0);
    }
    ui->undo_last_annotation();
    EXPECT_EQ(count<shapes::ArrowData>(), 2u);
    EXPECT_NEAR(newest<shapes::ArrowData>().from.x, 1, 1e-2);
    ui->clear_annotations();
    EXPECT_EQ(total(), 0u);
    EXPECT_FALSE(ui->has_annotations());
}

// Cut-outs as the view adds them, kept by the controller's list next to other annotations.
TEST_F(ControllerTools, NewPlayheadRemovesEveryCutOutOnceAndKeepsTheRest) {
    // Adds a cut-out through the view alone. The controller's list learns of it only when the test
    // puts the returned entry there through set_annotations().
    const auto blob = [&] {
        return view->start_blob(shapes::BlobData({}, glm::vec2(0.5f, 1.0f), glm::vec2(0, 0.1f),
                                                 glm::vec2(0.1f), Field(0, 0), Viewport(0, 0, 0.2f), true));
    };
    ui->set_drag_mode(drag_mode_t::arrow);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->end_drag(0);
    auto list = ui->annotations();
    // One cut-out at the front and one between the arrow and the sketch, so the removal has to
    // take entries from different places and keep the order of the others.
    list.insert(list.begin(), blob());
    list.push_back(blob());
    ui->set_annotations(list);
    ui->set_drag_mode(drag_mode_t::sketch);
    ui->begin_drag(seen(Field(0, 0)), false);
    ui->end_drag(0);
    ASSERT_EQ(kinds(), (std::vector<std::size_t>{2, 0, 2, 10}));

    // Time 0 is also the playhead before any notification, so this counts as no movement and the
    // cut-outs stay.
    ui->notify_playhead(time_point_t(0));
    EXPECT_EQ(count<shapes::BlobData>(), 2u) << "the playhead has not moved";
    ui->notify_playhead(time_point_t(3000));
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{0, 10}));
    EXPECT_EQ(count<shapes::BlobData>(), 0u);
    EXPECT_EQ(total(), 2u);

    list = ui->annotations();
    list.push_back(blob());
    ui->set_annotations(list);
    ui->notify_playhead(time_point_t(3000));
    EXPECT_EQ(count<shapes::BlobData>(), 1u) << "the same time twice";
    // Undo and clear after the cut-outs went erase nothing twice (the address sanitizer watches).
    ui->clear_blobs();
    EXPECT_EQ(kinds(), (std::vector<std::size_t>{0, 10}));
    // The returned entry is dropped, so this cut-out is in the store but not in the controller's
    // list; clear_blobs() has to find it in the store.
    blob();
    ui->clear_blobs();
    EXPECT_EQ(count<shapes::BlobData>(), 0u) << "the view's own cut-outs go too";
    ui->undo_last_annotation();
    ui->clear_annotations();
    EXPECT_EQ(total(), 0u);
}

TEST_F(ControllerTools, ModeChangeDuringAPanFlicksWithoutDecay) {
    struct case_t {
        const char* name;
        bool by_mode_change;
        float end_dt;
    };
    const std::vector<case_t> cases{{"set_drag_mode", true, 0.0f},
                                    {"released at once", false, 0.0f},
                                    {"released after 0.1 s", false, 0.1f}};
    for (const auto& c : cases) {
        make(DisplayMode::simulated_ptz);
        view->drawing_options([](korvane::view_drawing_options_t& o) { o.constrain_view = false; });
        // No drag mode has been set on the new controller, so the drag pans the view.
        ui->begin_drag(user_interface(300, 180), false);
        ui->continue_drag(user_interface(310, 182), user_interface(0, 0), 0.02f);
        ui->continue_drag(user_interface(320, 184), user_interface(0, 0), 0.02f);
        const auto during = ui->motion().velocity_average;
        EXPECT_TRUE(ui->motion().panning);
        if (c.by_mode_change)
            ui->set_drag_mode(drag_mode_t::sketch);
        else
            ui->end_drag(c.end_dt);
        const auto after = ui->motion();
        // The average decays with the time between the last move and the release: 0 s gives k = 1,
        // and 0.1 s gives exp(-2), about 0.135.
        const float k = std::exp(-c.end_dt / 0.05f);
        // The added 1 in the divisor keeps the flick below the plain average _N / _Z. A mode
        // change has to give the same result as a release after 0 s.
        const glm::vec2 expected = k * during._N / (k * during._Z + 1);
        EXPECT_FALSE(after.panning) << c.name;
        EXPECT_EQ(after.flick_strength, 1.0f) << c.name;
        EXPECT_NEAR(after.flick_velocity.x, expected.x, 1e-5f) << c.name;
        EXPECT_NEAR(after.flick_velocity.y, expected.y, 1e-5f) << c.name;
        // Without this, a drag that measured no speed at all would satisfy the comparisons above
        // with zeros.
        EXPECT_GT(std::abs(after.flick_velocity.x), 0.0f) << c.name;
    }
}

TEST_F(ControllerTools, CutOutDragMovesTheCutOutThatArrives) {
    korvane::test::shared_site_server().reset();
    korvane::test::script_segmentation_answers(1);
    korvane::test::io_thread_t io;
    view->region = korvane::test::small_search_region();
    ui->set_drag_mode(drag_mode_t::blob);
    ui->begin_drag(user_interface(300, 180), false);
    // Without a connected client, a press in blob mode must not even begin a search.
    EXPECT_FALSE(view->searched_at) << "no cut-out client yet";

    ui->connect(io.context, korvane::test::site_server_config());
    const user_interface press(320, 200);
    ui->begin_drag(press, false);
    ASSERT_TRUE(view->searched_at);
    EXPECT_EQ(*view->searched_at, transform().to<Viewport>(press));
    // The cut-out comes in through the I/O thread some time after the press, so the test waits for
    // it instead of looking once.
    ASSERT_TRUE(korvane::test::eventually([&] { return ui->has_annotations(); }));
    EXPECT_EQ(kinds(), std::vector<std::size_t>{2});
    const auto arrived = newest<shapes::BlobData>();
    EXPECT_EQ(arrived.arrow_color, palette(Shape::blob).first);

    const user_interface to(360, 150);
    ui->continue_drag(to, user_interface(0, 0), 0.02f);
    const auto moved = newest<shapes::BlobData>();
    // The cut-out is not put straight under the finger: the offset it arrived with is added in
    // viewport coordinates, and only the sum is taken to the field.
    const Field expected = transform().to<Field>(
        Viewport(glm::vec3(transform().to<Viewport>(to)) + glm::vec3(arrived.viewport_offset)));
    EXPECT_EQ(moved.position, expected);
    EXPECT_EQ(moved.origin, arrived.origin) << "the arrow still starts where it was cut out";
    ui->end_drag(0.02f);

    // After the drag, moves in blob mode leave it where it is.
    ui->begin_drag(to, false);
    // The drag that brought the cut-out has ended, so a new press and move must not take hold of
    // it again.
    ui->continue_drag(user_interface(100, 100), user_interface(0, 0), 0.02f);
    EXPECT_EQ(newest<shapes::BlobData>().position, expected);
    // The controller belongs to the fixture and outlives the local I/O thread, so it has to let go
    // of the connection before that thread goes out of scope.
    ui->disconnect();
}

} // namespace player_view_ui_tests
