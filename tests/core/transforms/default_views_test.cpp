/*
 * Pins the default views, bird's-eye poses and object crops of a PlayerViewTransform to fixed
 * numbers. behind_the_field() gives a camera with a known place and tilt, so that expected angles
 * and distances follow from plain geometry. State that a call must overwrite is first set to other
 * values, since a call that did nothing could otherwise pass. Default views and crops change the
 * transform they are called on, so the crop test works on copies and keeps its starting view for
 * comparison.
 */
#include "core/transforms/support.hpp"
#include "transforms/player_view_transform.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace korvane::coordinates;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::test::expect_near;

namespace {

// One camera 30 m behind and 10 m above the field origin, looking at it, on a 105 x 68 field.
PlayerViewTransform behind_the_field() {
    PlayerViewTransform transform = korvane::test::hd_cameras(1);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    return transform;
}

float viewport_x(const PlayerViewTransform& transform, Field f) {
    return transform.to<Viewport>(f).x;
}

} // namespace

TEST(DefaultViews, PlacementFollowsTheCameraPosition) {
    struct case_t {
        glm::vec3 position;
        int placement;
    };
    // 0 stands for a camera towards negative y, 1 for negative x, 2 for positive y and 3 for
    // positive x. The last case is 4 m off on both axes and pins the tie to the x side: 1, not 0.
    for (const case_t& c : std::vector<case_t>{
             {{0, -30, 10}, 0}, {{-70, 3, 15}, 1}, {{5, 40, 12}, 2}, {{80, -2, 9}, 3}, {{-4, -4, 9}, 1}}) {
        PlayerViewTransform transform(1);
        // With an identity rotation the camera sits at minus the translation, hence the sign.
        transform.set_field_calibration(korvane::field_calibration_t(glm::mat3(1.0f), -c.position, {1, 1}));
        EXPECT_EQ(transform.camera_placement(), c.placement) << c.position.x << ", " << c.position.y;
    }
}

TEST(DefaultViews, PtzDefaultsCentreThePitch) {
    PlayerViewTransform transform = behind_the_field();
    EXPECT_EQ(transform.camera_placement(), 0);
    expect_near<2>(transform.default_pan_tilt(), {0, 0.8195f}, 1e-4f, "default pan/tilt");

    transform.set_display_mode(DisplayMode::simulated_ptz);
    // The flag makes no difference here. The tilt is atan(10 / 30) = 0.3217506, the angle down
    // from the camera to the field origin, and the scale makes the line y = 0 span 70 m, from x =
    // -35 to 35.
    for (const bool centred : {false, true}) {
        transform.view_state().scale = 5;
        transform.view_state().pan_tilt = {0.4f, -0.2f};
        transform.default_view(centred);
        expect_near<2>(transform.view_state().pan_tilt, {0, 0.3217506f}, 1e-5f, "pan/tilt");
        EXPECT_NEAR(viewport_x(transform, Field(-35, 0)), -1, 1e-4f);
        EXPECT_NEAR(viewport_x(transform, Field(35, 0)), 1, 1e-4f);
    }

    // The zoom-lens mode shows the whole field: its farthest corner lands on the border.
    transform.set_display_mode(DisplayMode::simulated_ptz_lens);
    // Two of the corners to fit lie at y = -34, which is 4 m behind the camera at y = -30, so this
    // view tilts down further than the 0.3218 above.
    transform.view_state().scale = 0.3f;
    transform.reference_view();
    expect_near<2>(transform.view_state().pan_tilt, {0, 0.8195f}, 1e-4f, "lens pan/tilt");
    float farthest = 0;
    // Only the maximum is compared with 1, as the other corners may land inside the border.
    for (const Field& corner : {Field(-52.5f, -34), Field(-52.5f, 34), Field(52.5f, 34), Field(52.5f, -34)}) {
        const Viewport v = transform.to<Viewport>(corner);
        farthest = std::max({farthest, std::abs(v.x), std::abs(v.y)});
    }
    EXPECT_NEAR(farthest, 1, 1e-4f);
}

TEST(DefaultViews, FlatDefaultFitsTheLayout) {
    PlayerViewTransform transform = korvane::test::hd_cameras(2);
    transform.set_viewport({0, 0}, {1000, 500}, false);
    for (const DisplayMode mode : {DisplayMode::raw_video, DisplayMode::lens_corrected}) {
        // Mode and flag must not matter for a flat view. Scale and offset are set anew in each
        // round, so that no round passes on the result of the one before.
        for (const bool centred : {false, true}) {
            transform.set_display_mode(mode);
            transform.view_state().scale = 3;
            transform.view_state().surface_offset = {0.3f, 0.1f};
            transform.default_view(centred);
            EXPECT_FLOAT_EQ(transform.view_state().scale, 0.28125f);
            EXPECT_EQ(transform.view_state().surface_offset, glm::vec2(0, 0));
        }
    }
    // No cameras, no points: the view stays at scale 1.
    PlayerViewTransform empty(0);
    empty.view_state().scale = 2;
    empty.default_view(false);
    EXPECT_EQ(empty.view_state().scale, 1.0f);
}

TEST(DefaultViews, ReferencePointsAndBirdView) {
    PlayerViewTransform transform = behind_the_field();
    const std::array<Field, 4> points = transform.calc_reference_points();
    // The half sizes grow by a fifth: 52.5 * 1.2 = 63 and 34 * 1.2 = 40.8. Points are compared by
    // index, so their order counts too: clockwise seen from above, starting at positive x and y.
    const std::array<Field, 4> expected = {Field(63, 40.8f), Field(63, -40.8f), Field(-63, -40.8f),
                                           Field(-63, 40.8f)};
    for (std::size_t i = 0; i < 4; ++i)
        expect_near<2>(points[i], expected[i], 1e-5f, "reference point");

    // In a 2:1 viewport the screen's y axis needs twice the focal length.
    transform.set_viewport({0, 0}, {1000, 500}, false);
    // The offset is a share of the field size: 0.1 * 105 = 10.5 and -0.2 * 68 = -13.6. The eye is
    // high enough for both axes: 63 for x, 40.8 * 2 = 81.6 for y, and the larger one counts. It
    // looks straight down, so only the up vector fixes how the picture is turned.
    const Coordinates::birdview_perspective_t pose = transform.calc_birdview_perspective(1, {0.1f, -0.2f});
    expect_near<3>(pose.target, {10.5f, -13.6f, 0}, 1e-5f, "target");
    expect_near<3>(pose.eye, {10.5f, -13.6f, 2 * 40.8f}, 1e-5f, "eye");
    expect_near<3>(pose.up, {0, 1, 0}, 0, "up");
    EXPECT_EQ(pose.scale, 1.0f);

    // From a short side the field's length runs along the screen's y axis.
    transform.set_field_calibration(korvane::field_calibration_t(glm::mat3(1.0f), {70, -3, -15}, {1, 1}));
    EXPECT_EQ(transform.camera_placement(), 1);
    // The length now needs 63 * 2 = 126, which the scale of 0.5 halves to 63. Up is positive x,
    // away from the camera at x = -70.
    const Coordinates::birdview_perspective_t side = transform.calc_birdview_perspective(0.5f, {0, 0});
    expect_near<3>(side.eye, {0, 0, 0.5f * 2 * 63}, 1e-5f, "side eye");
    expect_near<3>(side.up, {1, 0, 0}, 0, "side up");
}

TEST(DefaultViews, CropAroundAnUprightObject) {
    PlayerViewTransform view = behind_the_field();
    view.set_display_mode(DisplayMode::simulated_ptz);
    view.view_state().pan_tilt = {0.05f, 0.3f};
    // 0.9 is half of the object height of 1.8 passed below, so this is the middle of an object
    // standing on the ground at (5, 3).
    const Model centre(5, 3, 0.9f);

    // From the screen point under the object's centre, the same ground position.
    PlayerViewTransform from_screen = view;
    const Coordinates::crop_info_t screen_crop =
        from_screen.crop_upright_object(view.to<Viewport>(centre), 1.8f, {1, 2});
    expect_near<2>(screen_crop.position, {5, 3}, 1e-3f, "position");

    // A crop resizes the viewport of the transform it is called on, so this call gets a fresh copy
    // too.
    PlayerViewTransform crop_view = view;
    const Coordinates::crop_info_t crop = crop_view.crop_upright_object(Field(5, 3), 1.8f, {1, 2});
    EXPECT_EQ(crop.position, Field(5, 3));
    EXPECT_GT(crop.size.width, 0u);
    EXPECT_GT(crop.size.height, crop.size.width);
    EXPECT_EQ(crop_view.viewport_size(), crop.size);
    // The crop looks at the object's centre, its corners around it.
    expect_near<2>(glm::vec2(crop_view.to<Viewport>(centre)), {0, 0}, 1e-4f, "centred");
    // Rays are brought to length 1 before they are added, so that the four corners count equally.
    glm::vec3 around(0.0f);
    for (const Camera& corner : crop.corners)
        around += glm::normalize(glm::vec3(corner));
    expect_near<3>(glm::normalize(around), glm::normalize(glm::vec3(crop_view.to<Camera>(centre))), 1e-4f,
                   "corners");
    // The matrix takes the crop's clip space to that of the view turned onto the object.
    PlayerViewTransform turned = view;
    turned.center_on(centre, false);
    const glm::mat4 before = turned.calc_modelview(coordinate_system_t::camera);
    const glm::mat4 after = crop_view.calc_modelview(coordinate_system_t::camera);
    // Both matrices get the same ray, which leaves only the mapping between the two clip spaces
    // under test. The points off the centre are needed: the centre lands on (0, 0) at whatever
    // size the crop has.
    for (const Model& m : {centre, Model(6, 3, 1.5f), Model(4.5f, 2.5f, 0)}) {
        const glm::vec3 ray(view.to<Camera>(m));
        expect_near<3>(korvane::test::apply(crop.transform, korvane::test::apply(after, ray)),
                       korvane::test::apply(before, ray), 1e-4f, "transform");
    }
}

// Converting NaN, -1 or a float above the integer's range to unsigned is undefined in C++, so the
// limits must apply while the sizes are still floats. One unusable side makes the crop empty,
// while a huge size is cut to at most 16384 per side.
TEST(DefaultViews, CropSizesAreClampedBeforeTruncation) {
    struct case_t {
        glm::vec2 size;
        bool empty;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const case_t& c : std::vector<case_t>{{{nan, 2}, true},
                                               {{-1, 2}, true},
                                               {{1, 0}, true},
                                               {{1e9f, 1e9f}, false},
                                               {{std::numeric_limits<float>::infinity(), 1}, false}}) {
        PlayerViewTransform view = behind_the_field();
        view.set_display_mode(DisplayMode::simulated_ptz);
        const korvane::Size2D before = view.viewport_size();
        const Coordinates::crop_info_t crop = view.crop_upright_object(Field(5, 3), 1.8f, c.size);
        // An empty crop must leave the viewport as it was and its corners at zero; one side of 0
        // is enough to mark it.
        if (c.empty) {
            EXPECT_TRUE(crop.size.width == 0 || crop.size.height == 0) << c.size.x << ", " << c.size.y;
            EXPECT_EQ(view.viewport_size(), before);
            for (const Camera& corner : crop.corners)
                EXPECT_EQ(glm::vec3(corner), glm::vec3(0));
        } else {
            EXPECT_LE(crop.size.width, 16384u);
            EXPECT_LE(crop.size.height, 16384u);
            EXPECT_GT(crop.size.height, 0u);
        }
    }
}
