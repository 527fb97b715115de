/*
 * Checks the bookkeeping of the view transform: which streams feed which part of each camera, how
 * view states are stacked and restored, and what happens on bad input. Fragments are prepared from
 * the camera and stream counts and then supply the matrices from camera to stream texture. A
 * pushed view state starts as a copy of the current one and lasts as long as its guard. Bad camera
 * indices and missing streams raise exceptions that leave the tested state as it was, whereas
 * broken preconditions end the process.
 */
#include "transforms/player_view_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Coordinates::PlayerViewTransform;
using Coordinates::stream_fragment_t;
using rot90_t = korvane::schemas::stream_base_t::rot90_t;

namespace {

// Holds only horizontal extents, because cameras and streams are divided from left to right and a
// fragment keeps the full height.
struct expected_fragment_t {
    std::size_t stream;
    float stream_x0, stream_x1, camera_x0, camera_x1;
};

} // namespace

TEST(PlayerViewTransform, Defaults) {
    // Zero cameras is a valid layout and must give empty lists, not an error.
    for (std::size_t n : {0u, 1u, 3u}) {
        const PlayerViewTransform transform(n);
        EXPECT_EQ(transform.camera_count(), n);
        EXPECT_EQ(transform.stream_count(), n);
        // There is one seam slot per camera from the start, but each is empty until a plane or
        // seam is set.
        EXPECT_EQ(transform.stitch_seams().size(), n);
        EXPECT_EQ(transform.field_size(), korvane::coordinates::Field(105, 68));
        EXPECT_FALSE(transform.has_field_calibration());
        EXPECT_FALSE(transform.stored_clip_bounds());
        EXPECT_EQ(transform.lens_strength(), 1.0f);
        EXPECT_EQ(transform.view_state(), PlayerViewTransform::view_state_t{});
        EXPECT_EQ(transform.display_mode(), Coordinates::DisplayMode::lens_corrected);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(transform.streams_for_camera(i), std::vector<std::size_t>{i});
            EXPECT_EQ(transform.cameras()[i].projection, glm::mat3(1.0f));
            // A default fragment covers the whole stream and the whole camera without rotation or
            // flip, so only the stream index has to be set for the comparison.
            stream_fragment_t whole;
            whole.stream = i;
            EXPECT_EQ(transform.stream_fragment(i, 0), whole);
            EXPECT_FALSE(transform.stitch_seams()[i]);
        }
    }
    EXPECT_FLOAT_EQ(PlayerViewTransform::view_state_t{}.pan_tilt_min.x, -5 * 3.14159265f / 8);
    EXPECT_FLOAT_EQ(PlayerViewTransform::view_state_t{}.pan_tilt_max.y, 3.14159265f / 2);
}

TEST(PlayerViewTransform, PreparesFragments) {
    struct case_t {
        std::size_t cameras, streams;
        std::vector<std::vector<expected_fragment_t>> fragments;
    };
    // Both rows, cameras and streams, are stretched over the same total width and cut where either
    // has a border. With 2 cameras and 3 streams a stream covers 2/3 of a camera: camera 0 takes
    // all of stream 0 and then the left half of stream 1, and camera 1 begins with the other half.
    const std::vector<case_t> cases = {
        {2, 1, {{{0, 0, 0.5f, 0, 1}}, {{0, 0.5f, 1, 0, 1}}}},
        {2, 2, {{{0, 0, 1, 0, 1}}, {{1, 0, 1, 0, 1}}}},
        {2,
         3,
         {{{0, 0, 1, 0, 2.0f / 3}, {1, 0, 0.5f, 2.0f / 3, 1}},
          {{1, 0.5f, 1, 0, 1.0f / 3}, {2, 0, 1, 1.0f / 3, 1}}}},
        {1, 2, {{{0, 0, 1, 0, 0.5f}, {1, 0, 1, 0.5f, 1}}}},
    };
    for (const case_t& c : cases) {
        PlayerViewTransform transform(c.cameras);
        // Shorter lists than streams: the rest have no rotation and no flip.
        transform.prepare_fragments(c.streams, {rot90_t::ccw}, {true});
        EXPECT_EQ(transform.stream_count(), c.streams);
        const std::string name =
            std::to_string(c.cameras) + " cameras, " + std::to_string(c.streams) + " streams";
        for (std::size_t i = 0; i < c.cameras; ++i) {
            // This must be a fatal assertion, since the loop below indexes both lists and would
            // run past the end of the shorter one.
            ASSERT_EQ(transform.cameras()[i].fragments.size(), c.fragments[i].size()) << name;
            std::vector<std::size_t> streams;
            for (std::size_t k = 0; k < c.fragments[i].size(); ++k) {
                const expected_fragment_t& e = c.fragments[i][k];
                const stream_fragment_t& f = transform.stream_fragment(i, k);
                EXPECT_EQ(f.stream, e.stream) << name;
                EXPECT_FLOAT_EQ(f.stream_rect.min.x, e.stream_x0) << name;
                EXPECT_FLOAT_EQ(f.stream_rect.max.x, e.stream_x1) << name;
                EXPECT_FLOAT_EQ(f.camera_rect.min.x, e.camera_x0) << name;
                EXPECT_FLOAT_EQ(f.camera_rect.max.x, e.camera_x1) << name;
                EXPECT_EQ(f.stream_rect.min.y, 0.0f);
                EXPECT_EQ(f.camera_rect.max.y, 1.0f);
                // Orientation belongs to the stream and not to the camera. When one stream is
                // shared by two cameras, both fragments carry its rotation and flip.
                EXPECT_EQ(f.rot90, f.stream == 0 ? std::optional(rot90_t::ccw) : std::nullopt) << name;
                EXPECT_EQ(f.hflip, f.stream == 0) << name;
                streams.push_back(e.stream);
            }
            EXPECT_EQ(transform.streams_for_camera(i), streams) << name;
        }
    }
}

TEST(PlayerViewTransform, NoStreamsIsAnErrorForCameras) {
    PlayerViewTransform transform(2);
    // The exception must come before anything is changed: the counts and assignments checked next
    // are still those from construction.
    EXPECT_THROW(transform.prepare_fragments(0, {}, {}), std::runtime_error);
    EXPECT_EQ(transform.stream_count(), 2u);
    EXPECT_EQ(transform.streams_for_camera(1), std::vector<std::size_t>{1});

    PlayerViewTransform empty(0);
    // With no cameras there is nothing to feed, so zero streams is accepted.
    empty.prepare_fragments(0, {}, {});
    EXPECT_EQ(empty.stream_count(), 0u);
}

TEST(PlayerViewTransform, StreamsForCamera) {
    PlayerViewTransform transform(2);
    // Showing camera 1 alone leaves camera 0 without streams. The index is still checked against
    // the camera count, so 2 throws instead of returning an empty list.
    transform.view_state().solo_camera = 1;
    EXPECT_TRUE(transform.streams_for_camera(0).empty());
    EXPECT_EQ(transform.streams_for_camera(1), std::vector<std::size_t>{1});
    EXPECT_THROW(transform.streams_for_camera(2), std::out_of_range);
}

// Camera texture (u, v) to stream texture, for the rotations with and without the mirror.
TEST(StreamFragment, CameraToStreamTransform) {
    struct case_t {
        std::string name;
        std::optional<rot90_t> rot90;
        bool hflip;
        Coordinates::texture_rect_t stream_rect;
        // The images of (0.2, 0.7) and (1, 0).
        glm::vec2 a, b;
    };
    const Coordinates::texture_rect_t whole;
    const Coordinates::texture_rect_t right_half{{0.5f, 0}, {1, 1}};
    // The mirror replaces u by 1 - u before the rotation, and the stream rectangle is applied
    // last. For cw, (0.2, 0.7) gives (1 - 0.7, 0.2) = (0.3, 0.2); the right half then maps 0.3 to
    // 0.5 + 0.5 * 0.3 = 0.65. This point has a different image under each of the eight
    // orientations, so no two can be confused.
    const std::vector<case_t> cases = {
        {"none", std::nullopt, false, whole, {0.2f, 0.7f}, {1, 0}},
        {"mirror", std::nullopt, true, whole, {0.8f, 0.7f}, {0, 0}},
        // (1 - v, u)
        {"cw", rot90_t::cw, false, whole, {0.3f, 0.2f}, {1, 1}},
        // (1 - v, 1 - u)
        {"cw mirrored", rot90_t::cw, true, whole, {0.3f, 0.8f}, {1, 0}},
        // (v, 1 - u)
        {"ccw", rot90_t::ccw, false, whole, {0.7f, 0.8f}, {0, 0}},
        // (v, u)
        {"ccw mirrored", rot90_t::ccw, true, whole, {0.7f, 0.2f}, {0, 1}},
        // (1 - u, 1 - v)
        {"full_180", rot90_t::full_180, false, whole, {0.8f, 0.3f}, {0, 1}},
        // (u, 1 - v)
        {"full_180 mirrored", rot90_t::full_180, true, whole, {0.2f, 0.3f}, {1, 1}},
        // (1 - 0.5 v, u)
        {"cw into the right half", rot90_t::cw, false, right_half, {0.65f, 0.2f}, {1, 1}},
    };
    for (const case_t& c : cases) {
        const stream_fragment_t fragment{
            .stream = 0, .stream_rect = c.stream_rect, .camera_rect = {}, .rot90 = c.rot90, .hflip = c.hflip};
        // The capture encloses just the one call, so the text found belongs to this case. It has
        // to be collected before the next round, as googletest allows one stderr capture at a
        // time.
        testing::internal::CaptureStderr();
        const glm::mat3 m = fragment.camera_to_stream_transform();
        const std::string log = testing::internal::GetCapturedStderr();
        // The message is expected exactly when the fragment is flipped; an unflipped fragment must
        // not log it.
        EXPECT_EQ(log.find("have hflip") != std::string::npos, c.hflip) << c.name;
        const glm::vec3 a = m * glm::vec3(0.2f, 0.7f, 1);
        const glm::vec3 b = m * glm::vec3(1, 0, 1);
        EXPECT_NEAR(a.x, c.a.x, 1e-6f) << c.name;
        EXPECT_NEAR(a.y, c.a.y, 1e-6f) << c.name;
        EXPECT_NEAR(b.x, c.b.x, 1e-6f) << c.name;
        EXPECT_NEAR(b.y, c.b.y, 1e-6f) << c.name;
        // The matrix is affine, so the third component stays exactly 1 and no division is needed.
        EXPECT_EQ(a.z, 1.0f) << c.name;
    }
}

TEST(PlayerViewTransform, GuardsRemoveTheirOwnState) {
    PlayerViewTransform transform(1);
    {
        auto first = transform.push_view_state();
        transform.view_state().scale = 2;
        // The stack now holds the base, the state of first and the state of second, the last being
        // a copy with scale 2.
        auto second = transform.push_view_state();
        EXPECT_EQ(transform.surface_scale(), 2.0f);
        transform.view_state().scale = 3;
        // Released out of order: the later state stays current.
        first = {};
        EXPECT_EQ(transform.surface_scale(), 3.0f);
        // Moving hands over the duty to remove the state without removing it. The emptied guard
        // must do nothing when it is destroyed, or another state would be lost.
        PlayerViewTransform::view_state_guard_t moved = std::move(second);
        EXPECT_EQ(transform.surface_scale(), 3.0f);
    }
    // After the block only the base state is left, and it never saw the scales 2 and 3.
    EXPECT_EQ(transform.view_state(), PlayerViewTransform::view_state_t{});
}

TEST(PlayerViewTransform, ReleasedStateLeavesTheEarlierOneExactly) {
    PlayerViewTransform transform(2);
    // This reference belongs to the state that is current now. It is used only before the push;
    // the pushed state is fetched through a new call.
    PlayerViewTransform::view_state_t& base = transform.view_state();
    base.scale = 1.7f;
    base.pan_tilt = {0.1f, -0.2f};
    base.solo_camera = 1;
    base.fixed_model_transform = glm::mat4(2.0f);
    transform.set_viewport({3, 4}, {640, 360}, true);
    // Taken after set_viewport, so the comparison at the end also covers what that call stored in
    // the state.
    const PlayerViewTransform::view_state_t saved = transform.view_state();
    const PlayerViewTransform copy = transform;
    {
        auto guard = transform.push_view_state();
        // A push copies the current values instead of starting from defaults, so a temporary view
        // needs to set only what differs.
        EXPECT_EQ(transform.view_state(), saved);
        PlayerViewTransform::view_state_t& pushed = transform.view_state();
        pushed.scale = 9;
        pushed.pan_tilt = {1, 1};
        pushed.surface_offset = {0.5f, 0.5f};
        pushed.base_focal = {3, 3};
        pushed.ui_scale = {2, 2};
        pushed.ui_flip_y = true;
        pushed.solo_camera.reset();
        pushed.fixed_model_transform.reset();
        pushed.pan_tilt_min = {0, 0};
        pushed.pan_tilt_max = {0, 0};
        // These calls must act on the pushed state alone; if they reached the earlier one, the
        // final comparison with saved would fail.
        transform.set_viewport({0, 0}, {1, 1}, false);
        transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz_lens);
        // The copy taken before is independent.
        EXPECT_EQ(copy.view_state(), saved);
    }
    EXPECT_EQ(transform.view_state(), saved);
}

TEST(PlayerViewTransformDeathTest, BrokenPreconditionsStop) {
    // Each statement runs in a child process, so the test goes on after the stop. The pattern is a
    // regular expression, which is why the parentheses of the reported condition are escaped.
    // Moving from a transform takes its view states along and leaves an empty stack.
    EXPECT_DEATH(
        {
            PlayerViewTransform transform(1);
            PlayerViewTransform taken = std::move(transform);
            (void)transform.surface_scale();
        },
        "program failure: !_view_state_stack.empty\\(\\)");
    EXPECT_DEATH((void)PlayerViewTransform(1).field_calibration(),
                 "program failure: has_field_calibration\\(\\)");
    EXPECT_DEATH(
        (void)PlayerViewTransform(1).to<korvane::coordinates::Field>(korvane::coordinates::Camera(0, 0, 1)),
        "program failure: has_field_calibration\\(\\)");
    EXPECT_DEATH(
        {
            PlayerViewTransform transform(1);
            transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz);
            (void)transform.to<korvane::coordinates::Camera>(
                korvane::coordinates::TextureRectified(0, {0.5f, 0.5f}));
        },
        "program failure: has_field_calibration\\(\\)");
}

TEST(PlayerViewTransform, CameraIndexOutOfRangeChangesNothing) {
    PlayerViewTransform transform(2);
    // Differs from the identity that cameras start with, so a write to either camera would show up
    // in the checks below.
    const glm::mat3 projection(2.0f);
    // With two cameras, 2 is the first index past the end. The calls share one transform by
    // reference, so damage done by one also fails the entries after it, and the first name
    // reported is the one to look at.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"set_perspective_transform", [&] { transform.set_perspective_transform(2, projection); }},
        {"set_camera_size",
         [&] {
             transform.set_camera_size(2, {4, 3});
         }},
        {"set_lens_parameters", [&] { transform.set_lens_parameters(5, LensParameters{.k1 = 1}); }},
        {"set_stitch_plane", [&] { transform.set_stitch_plane(2, glm::vec4(1)); }},
        {"set_stitch_seam", [&] { transform.set_stitch_seam(2, {}); }},
        {"lens_parameters", [&] { (void)transform.lens_parameters(2); }},
        {"view_lens_parameters", [&] { (void)transform.view_lens_parameters(2); }},
        {"stream_fragment camera", [&] { (void)transform.stream_fragment(2, 0); }},
        {"stream_fragment index", [&] { (void)transform.stream_fragment(0, 1); }},
        {"perspective_transform", [&] { (void)transform.perspective_transform(2); }},
        {"calc_texture_modelview", [&] { (void)transform.calc_texture_modelview(2); }},
        {"to Camera",
         [&] { (void)transform.to<korvane::coordinates::Camera>(korvane::coordinates::TextureRaw(2, {})); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_THROW(call(), std::out_of_range) << name;
        // Checked after the reading calls too, and for both cameras, so that a write to a
        // neighbouring camera is noticed as well.
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(transform.cameras()[i].projection, glm::mat3(1.0f)) << name;
            EXPECT_EQ(transform.cameras()[i].width, 1u) << name;
            EXPECT_EQ(transform.lens_parameters(i), LensParameters{}) << name;
            EXPECT_FALSE(transform.stitch_seams()[i]) << name;
        }
    }
}

TEST(PlayerViewTransform, StitchPlanesAndClipBounds) {
    PlayerViewTransform transform(2);
    // The first three components become r and the fourth the margin. The rest of the seam stays
    // unset: no Q, and s is 0.
    transform.set_stitch_plane(1, {1, 2, 3, 0.25f});
    const korvane::schemas::stitch_seam_t& seam = *transform.stitch_seams()[1];
    EXPECT_EQ(seam.r, glm::vec3(1, 2, 3));
    EXPECT_FALSE(seam.Q);
    EXPECT_EQ(seam.s, 0.0f);
    EXPECT_EQ(seam.margin, 0.25f);
    EXPECT_FALSE(transform.stitch_seams()[0]);

    PlayerViewTransform::clip_bounds_t bounds;
    bounds.plane_bounds = {{-40, -10}, {40, 20}};
    bounds.cylindrical_bounds = {-12, 25};
    transform.set_clip_bounds(bounds);
    // The bounds come back exactly as they were given, including the cylindrical pair, until
    // reset_clip_bounds empties them.
    EXPECT_EQ(transform.stored_clip_bounds(), bounds);
    std::ostringstream text;
    text << bounds.plane_bounds;
    // The output operator prints the minimum corner first and then the maximum.
    EXPECT_EQ(text.str(), "[(-40, -10), (40, 20)]");
    transform.reset_clip_bounds();
    EXPECT_FALSE(transform.stored_clip_bounds());
}
