/*
 * Follows a hand-drawn curve from timed points to what is shown: statistics per point, labels, and
 * a drawn line sampled from a Catmull-Rom spline and coloured by speed. Adding or undoing a point
 * changes all of these together, so the tests read them back after such calls and compare their
 * sizes and values. The drawn line sits in a sketch behind its own lock and is read through that.
 * Times are in ticks of 1/90000 second, and distances follow the spline, not the straight lines
 * between the points.
 */
#include "renderer/shapes/catmull_rom.hpp"
#include "renderer/shapes/curve_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using korvane::time_point_t;
using korvane::coordinates::coordinate_system_t;
using korvane::shapes::CurveData;
using korvane::shapes::Polyline;

namespace {

// Pure green doesn't occur on the speed ramp, so a drawn sample that wrongly took the curve's own
// colour would fail the colour checks.
const glm::vec4 green(0, 1, 0, 1);

// The lambda returns by value, so the vertices are copied while the sketch is locked and stay
// valid after the lock is released.
std::vector<Polyline::Vertex> drawn(const CurveData& curve) {
    return curve.sketch().read([](const korvane::shapes::sketch_data_t& s) { return s.line.vertices(); });
}

void expect_near(const glm::vec4& actual, const glm::vec4& expected, const std::string& name) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << name << ", component " << i;
}

} // namespace

TEST(CurveData, DefaultsByCoordinateSystem) {
    struct case_t {
        coordinate_system_t system;
        std::optional<float> width;
        float expected_width, spacing;
    };
    // A width passed in replaces the default width but leaves the spacing alone: model with 0.3
    // keeps 0.002. The spacing depends on the coordinate system, 0.02 on the field and 0.002 for
    // the viewport and model.
    for (const case_t& c : {case_t{coordinate_system_t::field, std::nullopt, 0.1f, 0.02f},
                            case_t{coordinate_system_t::viewport, std::nullopt, 0.005f, 0.002f},
                            case_t{coordinate_system_t::model, 0.3f, 0.3f, 0.002f},
                            case_t{coordinate_system_t::field, 0.5f, 0.5f, 0.02f}}) {
        const CurveData curve(green, c.system, c.width);
        EXPECT_EQ(curve.width(), c.expected_width);
        EXPECT_EQ(curve.point_spacing(), c.spacing);
        EXPECT_FALSE(curve.is_done());
        EXPECT_TRUE(curve.get_point_stats().empty());
        EXPECT_TRUE(curve.labels().empty());
        curve.sketch().read([&](const korvane::shapes::sketch_data_t& s) {
            // The sketch itself is white, because the colours of the curve are stored in its
            // vertices.
            EXPECT_EQ(s.color, glm::vec4(1));
            EXPECT_EQ(std::get<coordinate_system_t>(s.transform), c.system);
        });
    }
}

TEST(CurveData, PointsCloserThanTheSpacingAreDropped) {
    CurveData curve(green, coordinate_system_t::field);
    curve.add_point({0, 0}, time_point_t(0));
    curve.add_point({0.019f, 0}, time_point_t(9000));
    EXPECT_EQ(curve.points().size(), 1u);
    // The distance counts from the last point kept, (0, 0), and not from the dropped one, which is
    // just 0.001 away. A distance equal to the spacing is enough.
    curve.add_point({0.02f, 0}, time_point_t(9000));
    EXPECT_EQ(curve.points().size(), 2u);
    EXPECT_EQ(curve.times().back(), time_point_t(9000));
}

TEST(CurveData, OnePoint) {
    CurveData curve(green, coordinate_system_t::field);
    curve.add_point({3, 4}, time_point_t(90000));
    const std::vector<CurveData::point_stats_t> stats = curve.get_point_stats();
    ASSERT_EQ(stats.size(), 1u);
    // Times in the statistics count from the first point, so 90000 becomes 0.
    EXPECT_EQ(stats[0].time, time_point_t(0));
    EXPECT_EQ(stats[0].distance, 0.0f);
    EXPECT_FALSE(stats[0].speed);
    ASSERT_EQ(curve.labels().size(), 1u);
    EXPECT_EQ(curve.labels()[0].text, "start");
    // A spline needs two points, so a single one gets a label but no line.
    EXPECT_TRUE(drawn(curve).empty());
}

TEST(CurveData, OneMetreInHalfASecond) {
    CurveData curve(glm::vec4(0.2f, 0.4f, 0.6f, 0.8f), coordinate_system_t::field);
    curve.add_point({0, 0}, time_point_t(1000));
    curve.add_point({1, 0}, time_point_t(46000));
    const std::vector<CurveData::point_stats_t> stats = curve.get_point_stats();
    ASSERT_EQ(stats.size(), 2u);
    // 46000 - 1000 = 45000 ticks, which is half a second; 1 m in that time is 2 m/s, or 7.2 km/h
    // on the label.
    EXPECT_EQ(stats[1].time, time_point_t(45000));
    EXPECT_NEAR(stats[1].distance, 1.0f, 1e-5f);
    ASSERT_TRUE(stats[1].speed);
    EXPECT_NEAR(*stats[1].speed, 2.0f, 1e-5f);

    const std::vector<korvane::shapes::Label> labels = curve.labels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].text, "start");
    EXPECT_EQ(labels[1].text, "7.2km/h");
    EXPECT_EQ(labels[1].anchor, glm::vec3(1, 0, 0));
    EXPECT_EQ(labels[1].offset, glm::vec2(0, -0.05f));
    // Labels take the red, green and blue of the curve's colour and drop its alpha, whereas the
    // line takes the speed's colour.
    EXPECT_EQ(labels[1].color, glm::vec3(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(labels[1].coordinate_system, coordinate_system_t::field);

    // 1 + 51 samples, all in the colour of 7.2 km/h.
    const std::vector<Polyline::Vertex> vertices = drawn(curve);
    ASSERT_EQ(vertices.size(), 2 * 52u);
    for (const Polyline::Vertex& v : vertices)
        expect_near(v.color, curve.color_for_speed(2), "sample colour");
    // f = 0.144: a fifth of the way... 2 f = 0.288 of the way from blue to cyan.
    expect_near(curve.color_for_speed(2), {0, 0.288f, 1, 1}, "7.2 km/h");
    // The second distance component holds the width, here the field's default, with a positive
    // sign on the left edge.
    EXPECT_FLOAT_EQ(vertices[0].distance.y, 0.1f);
}

TEST(CurveData, SpeedRamp) {
    const CurveData curve(green, coordinate_system_t::field);
    struct case_t {
        float speed;
        glm::vec4 color;
    };
    // The ramp runs from blue at 0 through cyan at 25 km/h to red at 50 km/h, blending linearly.
    // So 37.5 km/h lies halfway between cyan (0, 1, 1) and red (1, 0, 0), at grey. 13.9 m/s is
    // 50.04 km/h and stays red, a negative speed stays blue, and NaN counts as fast, so that the
    // result is a valid colour for odd input too.
    for (const case_t& c : {case_t{0, {0, 0, 1, 1}}, case_t{25 / 3.6f, {0, 1, 1, 1}},
                            case_t{13.9f, {1, 0, 0, 1}}, case_t{-3, {0, 0, 1, 1}}, case_t{NAN, {1, 0, 0, 1}},
                            case_t{INFINITY, {1, 0, 0, 1}}, case_t{37.5f / 3.6f, {0.5f, 0.5f, 0.5f, 1}}})
        expect_near(curve.color_for_speed(c.speed), c.color, std::to_string(c.speed));
}

// Taps on a paused picture share one time and a seek may go back: those points get no speed.
TEST(CurveData, PointsWithoutTimeStepHaveNoSpeed) {
    CurveData curve(green, coordinate_system_t::field);
    curve.add_point({0, 0}, time_point_t(90000));
    curve.add_point({1, 0}, time_point_t(90000));
    curve.add_point({2, 0}, time_point_t(45000));
    curve.add_point({3, 0}, time_point_t(135000));
    const std::vector<CurveData::point_stats_t> stats = curve.get_point_stats();
    ASSERT_EQ(stats.size(), 4u);
    // The steps are 0, -45000 and +90000 ticks. The first would divide by zero and the second
    // would give a negative speed, so both stay empty.
    EXPECT_FALSE(stats[1].speed);
    EXPECT_FALSE(stats[2].speed);
    ASSERT_TRUE(stats[3].speed);
    // Each step is measured from the point just before, even after a jump back: 135000 - 45000 is
    // one second for 1 m.
    EXPECT_NEAR(*stats[3].speed, 1.0f, 1e-4f);
    EXPECT_EQ(curve.labels()[1].text, "-");
    EXPECT_EQ(curve.labels()[2].text, "-");
    EXPECT_EQ(curve.labels()[3].text, "3.6km/h");
    // A missing speed must not reach the vertices as NaN, as the ramp or the blending between
    // points could then spread it along the line.
    for (const Polyline::Vertex& v : drawn(curve))
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(v.color[i]));
    // The first segment takes 0 for its missing speed: blue.
    expect_near(drawn(curve)[0].color, {0, 0, 1, 1}, "no speed");
}

TEST(CurveData, UndoAndDone) {
    CurveData curve(green, coordinate_system_t::field);
    // Undo on an empty curve does nothing.
    curve.undo_last_point();
    EXPECT_TRUE(curve.points().empty());
    curve.add_point({0, 0}, time_point_t(0));
    curve.add_point({1, 0}, time_point_t(90000));
    curve.add_point({1, 1}, time_point_t(180000));
    curve.undo_last_point();
    EXPECT_EQ(curve.points().size(), 2u);
    EXPECT_EQ(curve.get_point_stats().size(), 2u);
    EXPECT_EQ(curve.labels().size(), 2u);
    // The line is built again from the two points left, with the 52 samples of a one-metre curve;
    // nothing of the removed segment remains.
    EXPECT_EQ(drawn(curve).size(), 2 * 52u);

    curve.set_done();
    // Once the curve is done, undo is ignored and both points stay.
    curve.undo_last_point();
    EXPECT_EQ(curve.points().size(), 2u);
    // Done only stops undo.
    curve.add_point({2, 0}, time_point_t(270000));
    EXPECT_EQ(curve.points().size(), 3u);
    EXPECT_TRUE(curve.is_done());
}

// A bent curve: samples and distances from tools/curve_reference.
TEST(CurveData, BentCurveFollowsTheSpline) {
    CurveData curve(green, coordinate_system_t::field);
    curve.add_point({0, 0}, time_point_t(0));
    curve.add_point({1, 0}, time_point_t(90000));
    curve.add_point({1, 1}, time_point_t(180000));
    const std::vector<Polyline::Vertex> vertices = drawn(curve);
    // The first point plus 51 samples per segment makes 103, so sample 51 is the middle point.
    // Samples 10 and 25 test the first segment, 60 and 80 the second.
    ASSERT_EQ(vertices.size(), 2 * 103u);
    struct sample_t {
        std::size_t index;
        glm::vec2 position;
    };
    for (const sample_t& s :
         {sample_t{10, {0.2115325f, -0.01545409f}}, sample_t{25, {0.551447f, -0.06125095f}},
          sample_t{60, {1.059841f, 0.1166294f}}, sample_t{80, {1.052906f, 0.5157217f}}}) {
        // Both edges of a sample share its position, so the left vertex at twice the index is
        // enough.
        EXPECT_NEAR(vertices[2 * s.index].position.x, s.position.x, 1e-6f) << s.index;
        EXPECT_NEAR(vertices[2 * s.index].position.y, s.position.y, 1e-6f) << s.index;
    }
    const std::vector<CurveData::point_stats_t> stats = curve.get_point_stats();
    // The arc is longer than the straight metre because the spline swings out before the bend,
    // down to y = -0.06 at sample 25. The second segment mirrors the first, which doubles the
    // total.
    EXPECT_NEAR(stats[1].distance, 1.02145f, 1e-5f);
    EXPECT_NEAR(stats[2].distance, 2.042899f, 1e-5f);
}

TEST(CatmullRom, FewerThanTwoPointsSampleNothing) {
    int calls = 0;
    // One point makes no segment, so the callback isn't called, not even for the point itself.
    korvane::render_catmull_rom_spline(
        {{1, 1}}, [&](glm::vec2, float) { ++calls; }, {}, 0.1f, 0.5f, 0);
    EXPECT_EQ(calls, 0);
    std::vector<float> ts;
    korvane::render_catmull_rom_spline(
        {{0, 0}, {0.25f, 0}}, [&](glm::vec2, float t) { ts.push_back(t); }, {}, 0.1f, 0.5f, 0);
    // A length of 0.25 at 0.1 per step comes to 2.5 steps, rounded up to 3, with both ends
    // included. The exact comparison holds only if each t comes from a division and not from
    // repeated adding of a rounded third.
    EXPECT_EQ(ts, (std::vector<float>{0, 1 / 3.0f, 2 / 3.0f, 1}));
}
