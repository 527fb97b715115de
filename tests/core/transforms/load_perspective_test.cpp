/*
 * Loads stored views from JSON and checks the PlayerViewTransform that load_perspective() builds
 * from them: display mode, calibration, lenses, stream fragments, seams and clip bounds. A test
 * reads a fixture, in some cases edits the JSON before it becomes a view_t, and then inspects the
 * transform. Bounds kept in the transform are compared with those it computes from its own
 * geometry, which tells stored overrides from derived values. The last test covers views that must
 * be refused.
 */
#include "core/transforms/support.hpp"
#include "transforms/load_perspective.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvane::coordinates;
using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::schemas::stitch_seam_t;
using korvane::schemas::view_t;
using korvane::test::expect_near;
using orientation_t = PlayerViewTransform::stitch_seam_orientation_t;

namespace {

nlohmann::json document(const std::string& path) {
    // The path is built from the source directory, so the tests do not depend on where they are
    // run. A file that cannot be opened yields no input, and the parser then throws.
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/core/" + path);
    return nlohmann::json::parse(in);
}

view_t fixture(const std::string& name) {
    return document("transforms/fixtures/" + name).get<view_t>();
}

PlayerViewTransform load(const view_t& view, std::optional<std::size_t> streams = std::nullopt) {
    // Without a stream count the view's own streams are used; the two empty lists leave rotation
    // and flipping unset.
    return korvane::load_perspective(view, streams, {}, {});
}

// The bounds the transform computes from its geometry, without the stored ones.
PlayerViewTransform::clip_bounds_t computed_bounds(PlayerViewTransform transform) {
    // The transform is taken by value, so the reset drops the stored bounds of the copy and not
    // those of the caller.
    transform.reset_clip_bounds();
    return transform.clip_bounds();
}

} // namespace

TEST(LoadPerspective, FlatTwoCameras) {
    const view_t view = fixture("flat_two_cameras.json");
    const PlayerViewTransform transform = load(view);
    EXPECT_EQ(transform.display_mode(), DisplayMode::lens_corrected);
    EXPECT_FALSE(transform.has_field_calibration());
    EXPECT_EQ(transform.field_size(), Field(105, 68));
    EXPECT_EQ(transform.cameras()[1].width, 1920u);
    EXPECT_EQ(transform.cameras()[1].height, 1080u);
    ASSERT_TRUE(transform.stored_clip_bounds());
    // This view overrides no bound, so what was stored on loading must equal what the geometry
    // gives.
    EXPECT_EQ(*transform.stored_clip_bounds(), computed_bounds(transform));
    EXPECT_NEAR(transform.clip_bounds().cylindrical_bounds.top, 15.04938f, 1e-4f);
    EXPECT_EQ(transform.stream_count(), 2u);
    EXPECT_EQ(transform.streams_for_camera(1), std::vector<std::size_t>{1});

    // One stream for two cameras: each reads half of it.
    const PlayerViewTransform shared =
        korvane::load_perspective(view, 1, {korvane::schemas::stream_base_t::rot90_t::ccw}, {true});
    EXPECT_EQ(shared.stream_count(), 1u);
    // Camera 0 reads x from 0 to 0.5 and camera 1 from 0.5 to 1. The lists hold one entry per
    // stream, so the single rotation and flip reach both fragments.
    for (std::size_t i = 0; i < 2; ++i) {
        const Coordinates::stream_fragment_t& fragment = shared.stream_fragment(i, 0);
        EXPECT_EQ(fragment.stream, 0u);
        EXPECT_EQ(fragment.stream_rect.min.x, 0.5f * float(i));
        EXPECT_EQ(fragment.stream_rect.max.x, 0.5f * float(i + 1));
        EXPECT_EQ(fragment.rot90, korvane::schemas::stream_base_t::rot90_t::ccw);
        EXPECT_TRUE(fragment.hflip);
    }
}

TEST(LoadPerspective, CalibratedPair) {
    const PlayerViewTransform transform = load(fixture("calibrated_pair.json"));
    EXPECT_EQ(transform.display_mode(), DisplayMode::simulated_ptz);
    ASSERT_TRUE(transform.has_field_calibration());
    expect_near<3>(transform.field_calibration().camera_position(), {0, -30, 10}, 1e-4f, "camera position");
    EXPECT_EQ(transform.field_calibration().focal(), glm::vec2(1, 1));
    EXPECT_EQ(transform.field_size(), Field(90, 60));

    // Lens fields by name; "kind" 2 is logarithmic, absent fields keep their defaults.
    const LensParameters& first = transform.lens_parameters(0);
    // The whole struct is compared, so a field that is absent from the JSON but did not keep its
    // default would fail too.
    EXPECT_EQ(first, (LensParameters{.k1 = -0.1f, .cx = 0.51f, .scale = 1.05f}));
    const LensParameters& second = transform.lens_parameters(1);
    EXPECT_EQ(second, (LensParameters{
                          .k1 = 0.8f, .k2 = 1.2f, .aspect = 1, .kind = LensParameters::kind_t::logarithmic}));

    // Without a stored seam the pair's seam is derived from the two image planes.
    const Coordinates::clip_shape_t left_camera = transform.camera_clip_shape(0);
    const Coordinates::clip_shape_t right_camera = transform.camera_clip_shape(1);
    // Both cameras share one plane, and each sees it with the normal turned the other way: -x for
    // the right side of camera 0, +x for the left side of camera 1. The derived seam has no Q, an
    // s of 0 and a margin of 0.03, while the outer left side of camera 0 has no margin.
    expect_near<3>(left_camera.right.r, {-1, 0, 0}, 1e-5f, "camera 0 right");
    expect_near<3>(right_camera.left.r, {1, 0, 0}, 1e-5f, "camera 1 left");
    EXPECT_FALSE(right_camera.left.Q);
    EXPECT_EQ(right_camera.left.s, 0.0f);
    EXPECT_EQ(right_camera.left.margin, 0.03f);
    EXPECT_EQ(left_camera.left.margin, 0.0f);
    EXPECT_EQ(*transform.stored_clip_bounds(), computed_bounds(transform));
}

TEST(LoadPerspective, PerspectiveNeedsRotationAndTranslation) {
    nlohmann::json j = document("transforms/fixtures/calibrated_pair.json");
    // Rotation without translation is not enough to place the camera, so the calibration is
    // dropped as a whole and the mode falls back from simulated_ptz to lens_corrected.
    j["perspective"].erase("translation");
    const PlayerViewTransform transform = load(j.get<view_t>());
    EXPECT_FALSE(transform.has_field_calibration());
    EXPECT_EQ(transform.display_mode(), DisplayMode::lens_corrected);

    // Absent focal lengths count as 0: the calibration is built anyway.
    j = document("transforms/fixtures/calibrated_pair.json");
    j["perspective"].erase("fx");
    EXPECT_EQ(load(j.get<view_t>()).field_calibration().focal(), glm::vec2(0, 1));
}

TEST(LoadPerspective, ClippingOverridesComputedBounds) {
    const view_t view = fixture("clipping_override.json");
    const PlayerViewTransform transform = load(view);
    const PlayerViewTransform::clip_bounds_t computed = computed_bounds(transform);
    const PlayerViewTransform::clip_bounds_t bounds = transform.clip_bounds();
    // Each bound is overridden on its own. The top left corner and the bottom come from the view,
    // while the bottom right corner and the top keep their computed values.
    EXPECT_EQ(bounds.plane_bounds.top_left, Polar(-30, 0.3f));
    EXPECT_EQ(bounds.plane_bounds.bottom_right, computed.plane_bounds.bottom_right);
    EXPECT_EQ(bounds.cylindrical_bounds.top, computed.cylindrical_bounds.top);
    EXPECT_EQ(bounds.cylindrical_bounds.bottom, 12.0f);
    EXPECT_NEAR(computed.cylindrical_bounds.top, 35.16439f, 1e-4f);
}

TEST(LoadPerspective, StoredPanorama) {
    const view_t view = document("schemas/fixtures/panorama_view.json").get<view_t>();
    const PlayerViewTransform transform = load(view);
    EXPECT_EQ(transform.display_mode(), DisplayMode::simulated_ptz);
    EXPECT_EQ(transform.field_calibration().focal(), glm::vec2(1210.5f, 1210.5f));
    EXPECT_EQ(transform.raw_layout(), (std::vector<std::vector<std::size_t>>{{0, 1}}));
    EXPECT_EQ(transform.cameras()[0].projection, *view.cameras[0].projection);
    EXPECT_EQ(transform.lens_parameters(0).k1, -0.21f);
    EXPECT_EQ(transform.lens_parameters(1).kind, LensParameters::kind_t::logarithmic);
    // The seam replaces the plane of the same index.
    const std::optional<stitch_seam_t>& seam = transform.stitch_seams()[0];
    ASSERT_TRUE(seam);
    EXPECT_EQ(seam->s, 0.25f);
    EXPECT_TRUE(seam->Q);
    // The bounds checked here reach equally far to both sides, from -0.4 to 0.4 in x.
    const PlayerViewTransform::clip_bounds_t bounds = transform.clip_bounds();
    EXPECT_EQ(bounds.plane_bounds.top_left.x, -0.4f);
    EXPECT_EQ(bounds.plane_bounds.bottom_right.x, 0.4f);
}

TEST(LoadPerspective, RawLayoutGrid) {
    const PlayerViewTransform transform = load(fixture("raw_layout_grid.json"));
    EXPECT_EQ(transform.raw_layout(), (std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3}}));
    // Plane 1 is the seam between the rows, seam 0 has replaced plane 0.
    const Coordinates::clip_shape_t shape = transform.camera_clip_shape(2);
    // Camera 2 starts the second row, so its top side borders the first row. The tolerance of 0
    // asks for the plane's normal without any rounding.
    expect_near<3>(shape.top.r, {0, 1, 0}, 0, "top");
    EXPECT_EQ(shape.top.margin, 0.04f);
    // Camera 1 is on the right in the first row, so its left side is seam 0. The normal has a
    // length of about 1.005, which shows that it is not brought to length 1.
    EXPECT_EQ(transform.camera_clip_shape(1).left.r, glm::vec3(1, 0, 0.1f));
    EXPECT_EQ(transform.camera_clip_shape(1).left.margin, 0.05f);
}

TEST(LoadPerspective, RejectsCamerasTheViewDoesNotHave) {
    struct case_t {
        std::string name;
        nlohmann::json change;
    };
    // The layout's cameras are 0 to 3. One case names camera 4 and the other two bring five planes
    // or five seams, one more than there are cameras. Each has to fail on loading with
    // out_of_range and not later, when the index is used.
    for (const case_t& c : std::vector<case_t>{
             {"raw layout", {{"raw_layout", {{"rows", {{0, 1}, {2, 4}}}}}}},
             {"stitch planes",
              {{"stitch_planes", {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}}},
             {"stitch seams",
              {{"stitch_seams", std::vector<nlohmann::json>(5, {{"r", {1, 0, 0}}, {"margin", 0.1}})}}}}) {
        nlohmann::json j = document("transforms/fixtures/raw_layout_grid.json");
        // update() replaces whole top-level entries and leaves the others, so each case differs
        // from the working grid in one entry.
        j.update(c.change);
        EXPECT_THROW((void)load(j.get<view_t>()), std::out_of_range) << c.name;
    }
    // A view without streams and no stream count has nothing to cut into cameras.
    nlohmann::json j = document("transforms/fixtures/flat_two_cameras.json");
    j["streams"] = nlohmann::json::array();
    // This is a runtime_error, unlike the out_of_range above, which derives from logic_error. With
    // a count of 2 given by the caller the same view loads, so the empty list alone is no reason
    // to refuse it.
    EXPECT_THROW((void)load(j.get<view_t>()), std::runtime_error);
    EXPECT_NO_THROW((void)load(j.get<view_t>(), 2));
}
