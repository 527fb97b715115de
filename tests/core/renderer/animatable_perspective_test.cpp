// Camera poses: built from a look-at, turned back into the model-to-camera matrix, and blended.

#include "renderer/animatable_perspective.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using korvane::animatable_perspective_t;

void expect_near(const glm::vec4& actual, const glm::vec4& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

TEST(AnimatablePerspective, TheMatrixHasRowsSideUpForwardAndMovesThePositionToTheOrigin) {
    struct case_t {
        glm::vec3 position, center, up;
    };
    const std::vector<case_t> cases{
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{10, -20, 30}, {0, 0, 0}, {0, 0, 1}},
        // Straight down onto the field, up along the field's y.
        {{0, 0, 80}, {0, 0, 0}, {0, 1, 0}},
        {{-3, 4, 12}, {5, 1, -2}, {0.2f, 0.1f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.x << " " << c.position.y << " " << c.position.z);
        const animatable_perspective_t pose({c.position, c.center, c.up, 2.5f});
        EXPECT_EQ(pose.scale, 2.5f);
        EXPECT_EQ(pose.position, c.position);
        EXPECT_NEAR(glm::length(pose.orientation), 1.0f, 1e-6f);
        const glm::vec3 f = glm::normalize(c.center - c.position);
        const glm::vec3 s = glm::normalize(glm::cross(f, c.up));
        const glm::vec3 u = glm::cross(s, f);
        // glm indexes columns first: row i is (m[0][i], m[1][i], m[2][i], m[3][i]).
        const glm::mat4 rows = glm::transpose(pose.model_to_camera_transform());
        expect_near(rows[0], glm::vec4(s, -glm::dot(s, c.position)));
        expect_near(rows[1], glm::vec4(u, -glm::dot(u, c.position)));
        expect_near(rows[2], glm::vec4(f, -glm::dot(f, c.position)));
        expect_near(rows[3], glm::vec4(0, 0, 0, 1));
    }
}

TEST(AnimatablePerspective, BlendsPositionLinearlyScaleGeometricallyAndTurnsTheShorterWay) {
    const glm::quat identity(1, 0, 0, 0);
    const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    const animatable_perspective_t from(glm::vec3(0, 0, 0), identity, 1.0f);
    const animatable_perspective_t to(glm::vec3(10, 20, 40), quarter, 4.0f);

    const auto half = animatable_perspective_t::interpolate(from, to, 0.5f);
    EXPECT_EQ(half.position, glm::vec3(5, 10, 20));
    EXPECT_NEAR(half.scale, 2.0f, 1e-6f);
    const glm::quat eighth = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 0, 1));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(half.orientation[i], eighth[i], 1e-6f);

    // The same rotation written with the opposite sign: still the 45 degree half-way turn.
    const animatable_perspective_t negated(to.position, -quarter, to.scale);
    const auto shortest = animatable_perspective_t::interpolate(from, negated, 0.5f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(shortest.orientation[i], eighth[i], 1e-6f);

    // The ends are the poses' own orientations, the far one with the sign it was given.
    const auto start = animatable_perspective_t::interpolate(from, negated, 0.0f);
    const auto end = animatable_perspective_t::interpolate(from, negated, 1.0f);
    EXPECT_EQ(start.orientation, identity);
    EXPECT_EQ(end.orientation, -quarter);
    EXPECT_EQ(start.position, from.position);
    EXPECT_NEAR(end.scale, 4.0f, 1e-6f);

    // Nearly equal orientations blend linearly, without renormalising.
    const glm::quat near(1.0f, 0.0f, 0.0f, 1e-5f);
    const auto linear = animatable_perspective_t::interpolate(from, {to.position, near, 1.0f}, 0.25f);
    EXPECT_NEAR(linear.orientation.w, 1.0f, 1e-7f);
    EXPECT_NEAR(linear.orientation.z, 0.25e-5f, 1e-9f);
}

} // namespace
