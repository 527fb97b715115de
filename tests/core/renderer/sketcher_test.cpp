/*
 * Checks how a stroke of input positions becomes a dense, smooth row of points passed to a
 * callback. The sketcher emits the start at once; each input farther away than the spacing then
 * adds a quadratic curve that ends near the midpoint between that input and the last one used.
 * Inputs closer than that are ignored, and the stroke stops short of the latest input.
 */
#include "renderer/sketcher.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace sketcher_tests {

using korvane::sketcher_t;

// The order of the members matters: the sketcher emits the start point while it is being
// constructed, so points must already exist. The callback holds this, so a stroke must not be
// copied or moved.
struct stroke_t {
    std::vector<glm::vec2> points;
    sketcher_t sketcher;

    stroke_t(glm::vec2 start, float spacing)
        : sketcher([this](glm::vec2 p) { points.push_back(p); }, start, spacing) {}
};

TEST(Sketcher, EmitsFourPointsPerSpacingOnlyBeyondTheSpacing) {
    struct case_t {
        const char* name;
        float spacing;
        glm::vec2 to;
        std::size_t emitted; // after the start point
    };
    // The next float above 0.02, the smallest step that goes beyond the spacing.
    const float just_beyond = std::nextafter(0.02f, 1.0f);
    // The number of points is the distance times 4 over the spacing: 0.1 * 4 / 0.02 = 20. In the
    // last case the distance is about 0.0018, just under 0.002.
    const std::vector<case_t> cases{
        {"exactly the spacing away", 0.02f, {0.02f, 0.0f}, 0},
        {"slightly farther", 0.02f, {just_beyond, 0.0f}, 4},
        {"a jump of 0.1 at 0.02", 0.02f, {0.1f, 0.0f}, 20},
        {"a jump of 0.1 at 0.02, upwards", 0.02f, {0.0f, 0.1f}, 20},
        {"within the camera plane's spacing", 0.002f, {0.0015f, 0.001f}, 0},
    };
    for (const auto& c : cases) {
        stroke_t stroke({0.0f, 0.0f}, c.spacing);
        ASSERT_EQ(stroke.points.size(), 1u) << c.name;
        EXPECT_EQ(stroke.points.front(), glm::vec2(0.0f)) << "the start comes first: " << c.name;
        stroke.sketcher.stroke_to(c.to);
        EXPECT_EQ(stroke.points.size() - 1, c.emitted) << c.name;
    }
}

TEST(Sketcher, PointsNearTheLastUsedOneAddNothingHoweverMany) {
    stroke_t stroke({1.0f, 1.0f}, 0.02f);
    stroke.sketcher.stroke_to({1.2f, 1.0f});
    const std::size_t after_first = stroke.points.size();
    // These inputs circle the last used one at 0.01, half the spacing. The stroke itself ended
    // near (1.1, 1), so measuring from the last emitted point would let them through.
    for (int i = 0; i < 50; ++i)
        stroke.sketcher.stroke_to({1.2f + 0.01f * std::sin(float(i)), 1.0f + 0.01f * std::cos(float(i))});
    EXPECT_EQ(stroke.points.size(), after_first);
}

TEST(Sketcher, FirstSegmentRunsStraightFromTheStartBunchedTowardIt) {
    stroke_t stroke({2.0f, -1.0f}, 0.02f);
    stroke.sketcher.stroke_to({3.0f, 0.0f});
    // n = 1.414 * 4 / 0.02 = 282 points between the start and the midpoint (2.5, -0.5).
    ASSERT_EQ(stroke.points.size(), 1u + 282u);
    const glm::vec2 mid(2.5f, -0.5f);
    for (std::size_t i = 1; i < stroke.points.size(); ++i) {
        const glm::vec2 p = stroke.points[i];
        // The start also serves as the first curve's control point, which reduces it to start + t
        // * t * (mid - start). Dividing by 283 for 282 points leaves out both ends, so the
        // midpoint itself isn't emitted.
        const float t = float(i) / 283.0f;
        EXPECT_NEAR(p.x - 2.0f, p.y + 1.0f, 1e-5f) << "on the line, point " << i;
        EXPECT_NEAR(p.x, 2.0f + t * t * 0.5f, 1e-5f) << "at t squared, point " << i;
        EXPECT_LT(glm::distance(p, glm::vec2(2.0f, -1.0f)), glm::distance(mid, glm::vec2(2.0f, -1.0f)));
    }
}

TEST(Sketcher, LaterSegmentsJoinAtMidpointsAndNeverReachTheLastInput) {
    stroke_t stroke({0.0f, 0.0f}, 0.02f);
    stroke.sketcher.stroke_to({1.0f, 0.0f});
    stroke.sketcher.stroke_to({1.0f, 1.0f});
    // The second segment curves from (0.5, 0) round the control point (1, 0) to (1, 0.5).
    const glm::vec2 last = stroke.points.back();
    EXPECT_LT(glm::distance(last, glm::vec2(1.0f, 0.5f)), 0.01f);
    // The input (1, 1) is 0.5 beyond the midpoint and will serve as the control point of a next
    // segment.
    EXPECT_GT(glm::distance(last, glm::vec2(1.0f, 1.0f)), 0.45f);
    // A quadratic curve stays inside the triangle of its control points, here (0.5, 0), (1, 0) and
    // (1, 0.5), which gives these limits.
    for (const glm::vec2& p : stroke.points) {
        EXPECT_LE(p.x, 1.0f);
        EXPECT_LE(p.y, 0.5f);
    }
    // Consecutive points lie about a quarter of the spacing apart, never more than the spacing.
    for (std::size_t i = 1; i < stroke.points.size(); ++i)
        EXPECT_LT(glm::distance(stroke.points[i], stroke.points[i - 1]), 0.02f) << i;
}

TEST(Sketcher, NeedsAnEmitFunction) {
    // The constructor already emits the start point, so a missing function has to be refused there
    // and not at the first stroke_to.
    EXPECT_THROW(sketcher_t({}, glm::vec2(0.0f), 0.02f), std::logic_error);
}

} // namespace sketcher_tests
