/*
 * Checks that a field_calibration_t recovers the camera's place and viewing direction from a
 * rotation and a translation, and that its matrices project points to the expected panorama
 * position and depth. A straight camera makes the projection easy to follow; a tilted one then
 * shows that rotation and translation enter in the right order.
 */
#include "transforms/field_calibration.hpp"

#include <glm/mat3x3.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows (1, 0, 0), (0, -0.316, -0.949), (0, 0.949, -0.316): a camera 30 m behind and 10 m above
// the field origin, looking at it.
glm::mat3 tilted_rotation() {
    // glm fills matrices by column, so the rows written here have to be transposed. The entries
    // are 10 and 30 divided by the distance sqrt(1000) = 31.622776.
    return glm::transpose(glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, -0.3162278f, -0.9486833f),
                                    glm::vec3(0, 0.9486833f, -0.3162278f)));
}

void expect_near(glm::vec3 actual, glm::vec3 expected, float tolerance, const std::string& name) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << name << " component " << i;
}

} // namespace

TEST(FieldCalibration, PositionAndOpticalAxis) {
    struct case_t {
        std::string name;
        glm::mat3 rotation;
        glm::vec3 translation;
        glm::vec3 position;
        glm::vec3 look_at;
    };
    // The position is minus the inverse rotation times the translation. For the tilted camera that
    // is -31.622776 times the third row, (0, -30, 10), and the third row itself is the viewing
    // direction.
    const std::vector<case_t> cases = {
        {"identity", glm::mat3(1.0f), {0, 0, 10}, {0, 0, -10}, {0, 0, 1}},
        {"tilted", tilted_rotation(), {0, 0, 31.622776f}, {0, -30, 10}, {0, 0.9486833f, -0.3162278f}},
    };
    for (const case_t& c : cases) {
        const korvane::field_calibration_t calibration(c.rotation, c.translation, {1, 1});
        expect_near(calibration.camera_position(), c.position, 2e-5f, c.name);
        expect_near(calibration.camera_look_at(), c.look_at, 1e-6f, c.name);
        expect_near(calibration.inverse_rotation() * (c.rotation * glm::vec3(0.3f, -2, 5)), {0.3f, -2, 5},
                    1e-5f, c.name);
    }
}

TEST(FieldCalibration, ProjectsOntoThePanorama) {
    const korvane::field_calibration_t straight(glm::mat3(1.0f), {0, 0, 0}, {1.2f, 2.1f});
    // x is 1.2 * 1 / 4 + 0.5 = 0.8 and y is 2.1 * 2 / 4 + 0.5 = 1.55, past the panorama's edge at
    // 1 and not clamped. Depth is (4 * 201 - 400) / (199 * 4) = 0.5075; the same formula gives -1
    // at distance 1 and 1 at distance 200.
    const glm::vec4 seen = straight.projection() * glm::vec4(1, 2, 4, 1);
    expect_near(glm::vec3(seen) / seen.w, {0.8f, 1.55f, 0.5075377f}, 1e-6f, "projection");
    const glm::vec4 direct = straight.camera_matrix() * glm::vec4(1, 2, 4, 1);
    expect_near(glm::vec3(direct) / direct.w, {0.8f, 1.55f, 0.5075377f}, 1e-6f, "camera matrix");

    // The field origin lies on the optical axis, 31.622776 m away: depth (d 201/199 - 400/199) / d.
    const korvane::field_calibration_t tilted(tilted_rotation(), {0, 0, 31.622776f}, {1.2f, 2.1f});
    const glm::vec4 origin = tilted.camera_matrix() * glm::vec4(0, 0, 0, 1);
    expect_near(glm::vec3(origin) / origin.w, {0.5f, 0.5f, 0.94648688f}, 1e-6f, "field origin");
}
