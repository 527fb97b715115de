/*
 * Checks the ribbon built along a line, with a left and a right vertex for each point kept. Adding
 * a point computes its own offsets and also reworks those of the point before it, which becomes a
 * join; closing does the same for the first point. The running length is stored in the vertices as
 * they are added. Changes mark the line dirty, and update_buffer passes the vertices to a callback
 * only then.
 */
#include "renderer/shapes/polyline.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <string>
#include <vector>

using korvane::shapes::Polyline;

namespace {

// The points are red so that the white pair added by close can be told apart.
Polyline line_through(const std::vector<glm::vec2>& points, float width) {
    Polyline line;
    for (const glm::vec2& p : points)
        line.add_point(p, width, glm::vec4(1, 0, 0, 1));
    return line;
}

void expect_near(glm::vec2 actual, glm::vec2 expected, const std::string& name) {
    EXPECT_NEAR(actual.x, expected.x, 1e-6f) << name;
    EXPECT_NEAR(actual.y, expected.y, 1e-6f) << name;
}

} // namespace

// The offsets of one point of the line, left edge then right edge.
TEST(Polyline, OffsetsAndLengths) {
    struct case_t {
        std::string name;
        std::vector<glm::vec2> points;
        std::size_t point;
        glm::vec2 left;
        float length;
    };
    // A lone point has no direction and is treated as if the line ran along +x. At the right angle
    // the left normals are (0, 1) and (-1, 0); their bisector stretched to 0.1 / cos 45 = 0.141 is
    // (-0.1, 0.1), which keeps both arms at full width.
    const std::vector<case_t> cases = {
        {"one point", {{2, 3}}, 0, {0, 0.1f}, 0},
        {"straight, first", {{0, 0}, {1, 0}, {2, 0}}, 0, {0, 0.1f}, 0},
        {"straight, middle", {{0, 0}, {1, 0}, {2, 0}}, 1, {0, 0.1f}, 1},
        {"straight, last", {{0, 0}, {1, 0}, {2, 0}}, 2, {0, 0.1f}, 2},
        // 0.1 / cos 45 degrees along the bisector.
        {"right angle", {{0, 0}, {1, 0}, {1, 1}}, 1, {-0.1f, 0.1f}, 1},
        {"right angle, last", {{0, 0}, {1, 0}, {1, 1}}, 2, {-0.1f, 0}, 2},
        // A repeated point has no direction and is dropped.
        {"repeated point", {{0, 0}, {1, 0}, {1, 0}, {1, 1}}, 1, {-0.1f, 0.1f}, 1},
    };
    for (const case_t& c : cases) {
        const Polyline line = line_through(c.points, 0.1f);
        const Polyline::Vertex& left = line.vertices()[2 * c.point];
        const Polyline::Vertex& right = line.vertices()[2 * c.point + 1];
        expect_near(left.offset, c.left, c.name);
        expect_near(right.offset, -c.left, c.name);
        // Both edges hold the same centre position, and just the offset moves them apart.
        EXPECT_EQ(left.position, right.position) << c.name;
        EXPECT_FLOAT_EQ(left.distance.x, c.length) << c.name;
        EXPECT_FLOAT_EQ(right.distance.x, c.length) << c.name;
        // The second component is the signed width, positive on the left.
        EXPECT_FLOAT_EQ(left.distance.y, 0.1f) << c.name;
        EXPECT_FLOAT_EQ(right.distance.y, -0.1f) << c.name;
        EXPECT_EQ(left.color, glm::vec4(1, 0, 0, 1)) << c.name;
    }
}

TEST(Polyline, RepeatedPointsLeaveEveryOffsetFinite) {
    const Polyline line = line_through({{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 1}}, 0.1f);
    // Six points go in, but three repeat their predecessor, so three pairs of vertices remain. A
    // direction taken from a zero step would be NaN.
    ASSERT_EQ(line.vertices().size(), 6u);
    for (const Polyline::Vertex& v : line.vertices())
        EXPECT_TRUE(std::isfinite(v.offset.x) && std::isfinite(v.offset.y));
    EXPECT_FLOAT_EQ(line.length(), 1 + std::sqrt(2.0f));

    // Straight back: the turning point keeps its plain offsets.
    const Polyline back = line_through({{0, 0}, {1, 0}, {0, 0}}, 0.1f);
    // The two left normals are opposite and add up to zero, so there is no bisector to follow. The
    // turn keeps the offset of the way out, and the last point takes that of the way back.
    expect_near(back.vertices()[2].offset, {0, 0.1f}, "turning back");
    expect_near(back.vertices()[4].offset, {0, -0.1f}, "after turning back");
}

TEST(Polyline, HairpinMitreIsCapped) {
    const Polyline line = line_through({{0, 0}, {1, 0}, {0, 0.01f}}, 0.1f);
    // The arms are about 0.01 radians apart, so the full mitre would be near 0.1 / 0.005 = 20. It
    // stops at five times the width.
    EXPECT_NEAR(glm::length(line.vertices()[2].offset), 0.5f, 1e-6f);
}

TEST(Polyline, Close) {
    Polyline two = line_through({{0, 0}, {1, 0}}, 0.1f);
    // A copy, because vertices() may refer to the line's own storage.
    const std::vector<Polyline::Vertex> before = two.vertices();
    // Two points enclose nothing, so close leaves the line as it is.
    two.close();
    ASSERT_EQ(two.vertices().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(two.vertices()[i].offset, before[i].offset);

    Polyline triangle = line_through({{0, 0}, {1, 0}, {0, 1}}, 0.1f);
    triangle.close();
    const std::vector<Polyline::Vertex>& v = triangle.vertices();
    // Closing repeats the first point as a fourth pair, so the ribbon has no gap where it began.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[6].position, glm::vec2(0, 0));
    EXPECT_EQ(v[6].color, glm::vec4(1));
    EXPECT_EQ(v[7].color, glm::vec4(1));
    // Coming down the y axis and leaving along x: the mitre bisects the two left normals.
    expect_near(v[0].offset, {0.1f, 0.1f}, "first left");
    expect_near(v[1].offset, {-0.1f, -0.1f}, "first right");
    // The first and closing pairs must have equal offsets, or the join would show a step.
    EXPECT_EQ(v[6].offset, v[0].offset);
    EXPECT_EQ(v[7].offset, v[1].offset);
    // The closing side counts too: 1 + sqrt(2) + 1.
    EXPECT_FLOAT_EQ(v[6].distance.x, 2 + std::sqrt(2.0f));

    const Polyline closed({{0, 0}, {1, 0}, {0, 1}}, true, 0.1f);
    ASSERT_EQ(closed.vertices().size(), 8u);
    EXPECT_EQ(closed.vertices()[6].offset, closed.vertices()[0].offset);
}

TEST(Polyline, BufferFollowsChanges) {
    Polyline line;
    // A new line is clean, so updating it runs no callback and the record has no buffer.
    EXPECT_FALSE(line.is_dirty());
    int builds = 0;
    const auto build = [&](std::optional<std::any> previous, const std::vector<Polyline::Vertex>& vertices) {
        ++builds;
        EXPECT_EQ(previous.has_value(), builds > 1);
        return std::any(vertices.size());
    };
    Polyline::buffer_record_t record = line.update_buffer(build);
    EXPECT_EQ(builds, 0);
    EXPECT_FALSE(record.buffer);
    line.add_point({0, 0}, 0.1f);
    line.add_point({3, 4}, 0.1f);
    record = line.update_buffer(build);
    // Two added points are covered by a single build.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(record.vertex_count, 4u);
    EXPECT_EQ(record.length, 5.0f);
    EXPECT_EQ(std::any_cast<std::size_t>(*record.buffer), 4u);
    line.update_buffer(build);
    EXPECT_EQ(builds, 1);

    line.clear();
    // Clearing needs another build, with no vertices, so that the buffer from before doesn't go on
    // showing the old line.
    EXPECT_TRUE(line.is_dirty());
    EXPECT_EQ(line.length(), 0.0f);
    EXPECT_TRUE(line.vertices().empty());
    record = line.update_buffer(build);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(record.vertex_count, 0u);
    EXPECT_EQ(std::any_cast<std::size_t>(*record.buffer), 0u);
}
