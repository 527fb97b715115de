/*
 * Checks the geometric helpers behind the view transforms against values worked out by hand:
 * direction angles, signed angles about an axis, the scale of a perspective matrix and projection
 * onto a horizontal plane. The helpers are called without a view transform, so a failure here
 * points at the formulas and not at view state.
 */
#include "transforms/view_math.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr float half_turn = std::numbers::pi_v<float>;

} // namespace

TEST(ViewMath, PanTiltOfADirection) {
    struct case_t {
        glm::vec3 d;
        glm::vec2 pan_tilt;
    };
    const std::vector<case_t> cases = {
        {{0, 0, 1}, {0, 0}},
        {{1, 0, 0}, {half_turn / 2, 0}},
        {{0, 1, 0}, {0, -half_turn / 2}},
        {{0, 0, -1}, {half_turn, 0}},
        {{0, 0, 0}, {0, 0}},
        {{0, -1, 1}, {0, half_turn / 4}},
    };
    for (const case_t& c : cases) {
        const glm::vec2 result = Coordinates::pan_tilt_of(c.d);
        EXPECT_NEAR(result.x, c.pan_tilt.x, 1e-6f) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_NEAR(result.y, c.pan_tilt.y, 1e-6f) << c.d.x << " " << c.d.y << " " << c.d.z;
    }
    // Rx(0.3) Ry(0.5)
    const glm::vec4 column = Coordinates::pan_tilt({0.5f, 0.3f})[0];
    // Ry(0.5) takes the x axis to (0.8776, 0, -0.4794), and Rx(0.3) then gives y = 0.4794 sin 0.3
    // = 0.1417 and z = -0.4794 cos 0.3 = -0.4580. In the opposite order y would be 0.
    EXPECT_NEAR(column.x, 0.8775826f, 1e-6f);
    EXPECT_NEAR(column.y, 0.1416799f, 1e-6f);
    EXPECT_NEAR(column.z, -0.4580127f, 1e-6f);
}

TEST(ViewMath, AngleAround) {
    struct case_t {
        std::string name;
        glm::vec3 a, b, axis;
        float angle;
    };
    // Only the parts of a and b across the axis count: (1, 0, 5) and (1, 1, -3) reduce to (1, 0)
    // and (1, 1), an eighth of a turn. Reversing the axis flips the sign and its length does not
    // matter. A vector along the axis has no direction across it, and the result is 0.
    const std::vector<case_t> cases = {
        {"quarter turn", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, half_turn / 2},
        {"against the axis", {1, 0, 0}, {0, 1, 0}, {0, 0, -2}, -half_turn / 2},
        {"seen across the axis", {1, 0, 5}, {1, 1, -3}, {0, 0, 1}, half_turn / 4},
        {"along the axis", {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, 0},
    };
    for (const case_t& c : cases)
        EXPECT_NEAR(Coordinates::angle_around(c.a, c.b, c.axis), c.angle, 1e-6f) << c.name;
}

TEST(ViewMath, RescaledPerspectiveHasUnitDepth) {
    // The third column's part across the first two is (0, 0, 4).
    const glm::mat3 m(glm::vec3(2, 0, 0), glm::vec3(1, 3, 0), glm::vec3(5, 7, 4));
    const glm::mat3 rescaled = Coordinates::rescale_perspective_transform(m);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            EXPECT_FLOAT_EQ(rescaled[column][row], m[column][row] / 4);
}

TEST(ViewMath, GroundProjection) {
    struct case_t {
        float h;
        glm::vec3 c, x, ground;
    };
    // The ground point is where the line from c through x meets the plane z = h. From (2, 0, 4)
    // through (4, 2, 2) the height falls by 2, so twice the step reaches z = 0 at (6, 4, 0).
    const std::vector<case_t> cases = {
        {0, {0, -30, 10}, {0, 0, 5}, {0, 30, 0}},
        {0, {2, 0, 4}, {4, 2, 2}, {6, 4, 0}},
        {1, {0, 0, 3}, {1, 1, 2}, {2, 2, 1}},
    };
    for (const case_t& c : cases) {
        const glm::vec4 q = Coordinates::calc_to_ground_projection(c.h, c.c) * glm::vec4(c.x, 1);
        const glm::vec3 ground = glm::vec3(q) / q.w;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ground[i], c.ground[i], 1e-5f);
    }
}
