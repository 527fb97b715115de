/*
 * Checks the curved arrow in two stages: the arc the generator computes for a given length, then
 * the four vertex strips and the cached buffer that BallisticArrowData makes of it. The strip
 * tests rest on the generator's figures, since its sample count sets the strip size and its head
 * start decides where the width jumps. Moving an end marks the data dirty, and the next
 * update_buffer passes new strips to the callback and records what they were built from.
 */
#include "renderer/shapes/ballistic_arrow_data.hpp"
#include "renderer/shapes/ballistic_arrow_generator.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <string>
#include <vector>

using korvane::shapes::BallisticArrowData;
using korvane::shapes::BallisticArrowGenerator;

namespace {

// The side vector points to +y, which is left of a flight along +x. With the opposite sign the
// normals checked below would point down.
BallisticArrowGenerator along_x(float length) {
    return BallisticArrowGenerator({0, 0, 0}, {length, 0, 0}, {0, 0.5f, 0});
}

void expect_near(glm::vec3 actual, glm::vec3 expected, float tolerance, const std::string& name) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << name << ", component " << i;
}

} // namespace

TEST(BallisticArrowGenerator, PathByLength) {
    struct case_t {
        float length, height;
        std::size_t samples;
        float head_start;
    };
    // The heights fit a fifth of the length held between 2 and 5: 20 gives 4, 2 gives 0.4 and so
    // 2, 60 gives 12 and so 5. There are five samples per unit of length. The head covers the last
    // 4 units, and its start is held at 0 when the arrow is shorter than that.
    for (const case_t& c : {case_t{20, 4, 100, 0.8f}, case_t{2, 2, 10, 0}, case_t{60, 5, 300, 1 - 4 / 60.0f},
                            case_t{5, 2, 25, 0.2f}}) {
        const BallisticArrowGenerator g = along_x(c.length);
        EXPECT_FLOAT_EQ(g.height, c.height) << c.length;
        EXPECT_EQ(g.samples, c.samples) << c.length;
        EXPECT_FLOAT_EQ(g.head_start, c.head_start) << c.length;
        // Unlike head_start, the fraction isn't held to the arrow's length: at length 2 it is 4 /
        // 2 = 2.
        EXPECT_FLOAT_EQ(g.head_fraction, 4 / c.length) << c.length;
        expect_near(g.position(0), {0, 0, 3}, 1e-6f, "start");
        expect_near(g.position(1), {c.length, 0, 3}, 1e-5f, "end");
    }
    const BallisticArrowGenerator g = along_x(20);
    // The height adds to the lift of 3 that both ends have: 3 + 4 = 7.
    expect_near(g.position(0.5f), {10, 0, 7}, 1e-6f, "middle");
    // The side points left of the direction: the normal points up at the top and leans back
    // on the way up.
    expect_near(g.normal(0.5f), {0, 0, 1}, 1e-6f, "top");
    EXPECT_LT(g.normal(0.1f).x, 0.0f);
    EXPECT_GT(g.normal(0.1f).z, 0.0f);
}

TEST(BallisticArrowData, Strips) {
    struct case_t {
        float length;
        std::size_t samples;
        // The sample just before the head and the head's start, with their half widths.
        std::size_t head_index;
        float before_head, head_start, shaft_width, head_width;
    };
    // 20 m: t = 80/99 becomes 0.8, preceded by 0.799999; 2 m: all head, 1.5 at its start.
    for (const case_t& c :
         {case_t{20, 100, 80, 0.799999f, 0.8f, 0.5f, 1.5f}, case_t{2, 10, 0, -0.000001f, 0, 0.5f, 0.75f}}) {
        const BallisticArrowData arrow({0, 0, 0}, {c.length, 0, 0}, glm::vec4(1));
        const BallisticArrowData::strips_t strips = arrow.make_strips();
        // The width jumps at the head's start, which takes two samples almost on top of each
        // other, hence one more than the generator counts. With a left and a right vertex per
        // sample, 100 samples give 202 vertices.
        for (const auto& strip : strips)
            EXPECT_EQ(strip.size(), 2 * (c.samples + 1)) << c.length;
        const BallisticArrowData::vertex_t& before = strips[0][2 * c.head_index];
        const BallisticArrowData::vertex_t& head = strips[0][2 * c.head_index + 2];
        EXPECT_NEAR(before.position.x, c.before_head * c.length, 1e-5f) << c.length;
        EXPECT_NEAR(head.position.x, c.head_start * c.length, 1e-5f) << c.length;
        EXPECT_NEAR(before.position.y, c.shaft_width, 1e-6f) << c.length;
        // A head of 4 doesn't fit on a length of 2, so the short arrow has just the front half of
        // it and begins at 1.5 * 2 / 4 = 0.75.
        EXPECT_NEAR(head.position.y, c.head_width, 1e-6f) << c.length;
        // The tip closes to a point at the end's height plus the lift.
        expect_near(strips[0].back().position, {c.length, 0, 3}, 1e-5f, "tip");
        expect_near(strips[0].front().position, {0, 0.5f, 3}, 1e-5f, "tail, left edge");
        expect_near(strips[1].front().position, {0, 0.5f, 2.5f}, 1e-5f, "tail, bottom");
        expect_near(strips[2].front().normal, {0, 1, 0}, 1e-6f, "left wall");
        expect_near(strips[3].front().normal, {0, -1, 0}, 1e-6f, "right wall");
        expect_near(strips[1].front().normal, -strips[0].front().normal, 1e-6f, "bottom");
        // The edges meet at the tip, where normalising a zero vector would show up as NaN.
        for (const auto& strip : strips)
            for (const BallisticArrowData::vertex_t& v : strip)
                EXPECT_TRUE(std::isfinite(v.normal.x) && std::isfinite(v.normal.y) &&
                            std::isfinite(v.normal.z));
    }
}

TEST(BallisticArrowData, BufferFollowsTheEnds) {
    BallisticArrowData arrow({1, 1, 0}, {1, 1, 0}, glm::vec4(0.5f));
    EXPECT_TRUE(arrow.is_dirty());
    int builds = 0;
    std::size_t last_size = 0;
    const auto build = [&](std::optional<std::any> previous, const BallisticArrowData::strips_t& strips) {
        ++builds;
        EXPECT_EQ(previous.has_value(), builds > 1);
        last_size = strips[0].size();
        return std::any(builds);
    };
    // Start and end together at the beginning of a drag: nothing to draw.
    BallisticArrowData::buffer_record_t record = arrow.update_buffer(build);
    // An arrow without length still reaches the callback, with empty strips, and its side is
    // exactly zero instead of the NaN that normalising would give.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(last_size, 0u);
    EXPECT_EQ(record.side, glm::vec3(0));
    EXPECT_FALSE(arrow.is_dirty());

    arrow.set_end({1, 21, 0});
    record = arrow.update_buffer(build);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(last_size, 2 * 101u);
    expect_near(record.side, {-1, 0, 0}, 1e-6f, "side");
    EXPECT_EQ(record.end, glm::vec3(1, 21, 0));
    EXPECT_EQ(record.color, glm::vec4(0.5f));
    EXPECT_EQ(std::any_cast<int>(*record.buffer), 2);
    // Nothing changed since the last build, so the callback must not run again.
    arrow.update_buffer(build);
    EXPECT_EQ(builds, 2);
}
