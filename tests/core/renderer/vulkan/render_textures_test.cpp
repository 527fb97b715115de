/*
 * Plans the texture draws of a player view on the CPU and checks the planned values, with no
 * Vulkan device or real image involved. view_of spreads a number of cameras over a number of
 * streams, plan runs the planner on that view and gathers one record per callback together with
 * the notices, and the tests compare records by their place in draw order. Other checks call the
 * helpers for the quad, the correction mode and the tangent bounds directly. Each test builds its
 * own view, so none depends on another.
 */
#include "renderer/vulkan/render_textures.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Coordinates::PlayerViewTransform;
using korvane::schemas::color_calibration_t;
using korvane::vulkan::compositing_notices_t;
using korvane::vulkan::compositing_options_t;
using korvane::vulkan::texture_draw_t;

// What the test keeps of one planned draw.
struct drawn_t {
    // plan fills this struct by position, so the members here and the values there must keep the
    // same order. Neighbours of one type, such as alpha and beta, would swap without a compile
    // error.
    std::size_t camera = 0;
    std::size_t stream = 0;
    bool use_mask = false;
    std::optional<VkDescriptorImageInfo> mask;
    glm::mat3 mask_post_transform{1.0f};
    glm::vec3 alpha{0.0f};
    glm::vec3 beta{0.0f};
    int32_t mode = -1;
    // Only entry 1 of the red table and entry 255 of the blue one are kept, so a test has to put
    // its marker values at exactly those places.
    float r_lookup_1 = -1;
    float b_lookup_255 = -1;
    glm::vec2 cylindrical_clip_bounds{0.0f};
    glm::vec4 texture_clip_rect{0.0f};
    bool do_clip = false;
};

PlayerViewTransform view_of(std::size_t cameras, std::size_t streams) {
    PlayerViewTransform transform(cameras);
    // The cameras are spread over this many streams. The texture count later given to plan may be
    // smaller, which is how a test stages a missing stream.
    transform.prepare_fragments(streams, {}, {});
    return transform;
}

struct plan_t {
    std::vector<drawn_t> draws;
    compositing_notices_t notices;
};

// Runs the planner once and returns its draws in callback order. The trailing arguments default to
// plain options, no calibration and no masks, so a test names only what it varies.
plan_t plan(const PlayerViewTransform& transform, std::size_t textures, compositing_options_t options = {},
            const std::optional<color_calibration_t>& calibration = std::nullopt,
            const std::vector<VkDescriptorImageInfo>& masks = {}) {
    plan_t result;
    result.notices = korvane::vulkan::plan_texture_draws(
        textures, masks, transform, options, calibration, [&](const texture_draw_t& d) {
            result.draws.push_back(
                {d.camera, d.stream, d.fragment.use_mask, d.mask, d.fragment.mask_post_transform,
                 d.fragment.color_correction_alpha, d.fragment.color_correction_beta,
                 d.fragment.color_correction_mode, d.fragment.r_lookup[1], d.fragment.b_lookup[255],
                 d.fragment.cylindrical_clip_bounds, d.fragment.texture_clip_rect, d.fragment.do_clip});
        });
    return result;
}

std::vector<std::size_t> cameras_of(const plan_t& p) {
    std::vector<std::size_t> cameras;
    for (const auto& d : p.draws)
        cameras.push_back(d.camera);
    return cameras;
}

// Applies a homogeneous 2D transform: a 1 is appended to the point and the result is divided by
// its third component, so a projective matrix works as well as a scale with a shift.
glm::vec2 project(const glm::mat3& m, glm::vec2 v) {
    const glm::vec3 h = m * glm::vec3(v, 1.0f);
    return glm::vec2(h) / h.z;
}

TEST(RenderTextures, CamerasInLayoutOrderAndSolo) {
    auto transform = view_of(3, 3);
    EXPECT_EQ(cameras_of(plan(transform, 3)), (std::vector<std::size_t>{0, 1, 2}));
    // The second inner list is drawn before the first while the order inside a list is kept, so
    // {{0, 1}, {2}} gives 2, 0, 1. The fragments prepared earlier remain usable after the layout
    // changes.
    transform.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 1}, {2}});
    EXPECT_EQ(cameras_of(plan(transform, 3)), (std::vector<std::size_t>{2, 0, 1}));

    compositing_options_t solo;
    solo.solo_camera = 1;
    EXPECT_EQ(cameras_of(plan(transform, 3, solo)), (std::vector<std::size_t>{1}));
    solo.solo_camera = 7;
    EXPECT_TRUE(plan(transform, 3, solo).draws.empty()) << "a solo camera outside the order draws nothing";
}

TEST(RenderTextures, OneDrawPerStreamFragment) {
    // Two cameras over three streams: camera 0 spans streams 0 and 1, camera 1 streams 1 and 2.
    const auto p = plan(view_of(2, 3), 3);
    // Each camera takes 3 / 2 = 1.5 streams, which gives the camera and stream pairs (0, 0), (0,
    // 1), (1, 1), (1, 2). Stream 1 is cut at x = 0.5, its left half going to camera 0 and its
    // right half to camera 1. The count is asserted because the next lines index into the list.
    ASSERT_EQ(p.draws.size(), 4u);
    EXPECT_EQ(p.draws[1].camera, 0u);
    EXPECT_EQ(p.draws[1].stream, 1u);
    EXPECT_NEAR(p.draws[1].texture_clip_rect.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.draws[1].texture_clip_rect.z, 0.5f, 1e-6f);
    EXPECT_NEAR(p.draws[2].texture_clip_rect.x, 0.5f, 1e-6f);
    EXPECT_TRUE(p.draws[0].do_clip);
}

TEST(RenderTextures, FragmentsOfMissingStreamsAreSkipped) {
    // The view is laid out for three streams but only two textures arrive, so camera 2, which
    // takes stream 2, gets no draw and the notice is raised.
    const auto p = plan(view_of(3, 3), 2);
    EXPECT_EQ(cameras_of(p), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(p.notices.missing_stream);
    EXPECT_FALSE(plan(view_of(3, 3), 3).notices.missing_stream);
}

TEST(RenderTextures, QuadHoldsTheUndistortedImage) {
    const auto unit = korvane::vulkan::camera_quad(0.5f, {0.5f, 0.5f});
    const std::array<glm::vec2, 4> square{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
    EXPECT_EQ(unit, square);
    // A first argument of 0.5 gave the unit square; 1.0 enlarges it 1.5 times about the centre, as
    // 0.5 - 1.5 * 0.5 = -0.25 and 0.5 + 1.5 * 0.5 = 1.25. Corners are listed with y changing
    // fastest.
    const auto wide = korvane::vulkan::camera_quad(1.0f, {0.5f, 0.5f});
    const std::array<glm::vec2, 4> expected{
        {{-0.25f, -0.25f}, {-0.25f, 1.25f}, {1.25f, -0.25f}, {1.25f, 1.25f}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(wide[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(wide[i].y, expected[i].y, 1e-6f) << i;
    }
    // Off-centre lenses scale about their centre.
    const auto shifted = korvane::vulkan::camera_quad(1.0f, {0.4f, 0.5f});
    // The edges land at -0.2 and 1.3: unequal distances from the centre, yet still 1.5 wide.
    // Corners 0 and 2 share their y and lie on opposite sides.
    EXPECT_NEAR(shifted[0].x, 0.4f - 1.5f * 0.4f, 1e-6f);
    EXPECT_NEAR(shifted[2].x, 0.4f + 1.5f * 0.6f, 1e-6f);
}

// Makes a descriptor whose view handle is just a number. It serves for comparing identities only
// and must not reach a Vulkan call.
VkDescriptorImageInfo fake_image(uintptr_t n) {
    VkDescriptorImageInfo info{};
    info.imageView = reinterpret_cast<VkImageView>(n);
    return info;
}

TEST(RenderTextures, MasksPerCameraOrShared) {
    const auto transform = view_of(4, 4);
    EXPECT_FALSE(plan(transform, 4).draws[2].use_mask);

    // A single mask for four cameras is treated as one wide image holding all of them side by
    // side. Camera 2 reads the strip from 2 / 4 = 0.5 to 3 / 4 = 0.75 in x and the full height in
    // y.
    const auto shared = plan(transform, 4, {}, std::nullopt, {fake_image(0x10)});
    const auto& camera_2 = shared.draws[2];
    EXPECT_TRUE(camera_2.use_mask);
    EXPECT_EQ(camera_2.mask->imageView, fake_image(0x10).imageView);
    const glm::vec2 left = project(camera_2.mask_post_transform, {0, 0});
    const glm::vec2 right = project(camera_2.mask_post_transform, {1, 1});
    EXPECT_NEAR(left.x, 0.5f, 1e-6f);
    EXPECT_NEAR(left.y, 0.0f, 1e-6f);
    EXPECT_NEAR(right.x, 0.75f, 1e-6f);
    EXPECT_NEAR(right.y, 1.0f, 1e-6f);

    // With one mask per camera each draw takes the mask at its own camera index, and the transform
    // stays the identity because the whole image belongs to that camera.
    const auto own = plan(transform, 4, {}, std::nullopt,
                          {fake_image(0x10), fake_image(0x20), fake_image(0x30), fake_image(0x40)});
    EXPECT_EQ(own.draws[2].mask->imageView, fake_image(0x30).imageView);
    EXPECT_EQ(own.draws[2].mask_post_transform, glm::mat3(1.0f));
}

TEST(RenderTextures, CorrectionModeByAlgorithmThenColorspace) {
    struct case_t {
        std::optional<std::string> algorithm;
        std::optional<std::string> colorspace;
        int32_t mode;
    };
    // Mode 0 is the answer when nothing matches. Matching is case-sensitive, and rgb_lookup counts
    // only as an algorithm: the same word given as a colorspace yields 0.
    const case_t cases[] = {
        {"Xiong2010_log_y_lin_uv", std::nullopt, 1},
        {std::nullopt, "log_y_lin_uv", 1},
        {"Xiong2010_log_rgb", std::nullopt, 2},
        {"Xiong2010_lin_rgb", "log_rgb", 2}, // row 2 matches on the colorspace before row 3
        {std::nullopt, "lin_rgb", 3},
        {"rgb_lookup", std::nullopt, 4},
        {std::nullopt, "rgb_lookup", 0},
        {std::nullopt, "lin_lab", 5},
        {"lin_oklab", std::nullopt, 6},
        {"LIN_LAB", std::nullopt, 0},
        {"something", "else", 0},
        {std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        color_calibration_t calibration;
        calibration.algorithm = c.algorithm;
        calibration.colorspace = c.colorspace;
        EXPECT_EQ(korvane::vulkan::color_correction_mode(calibration), c.mode)
            << c.algorithm.value_or("-") << " / " << c.colorspace.value_or("-");
    }
}

TEST(RenderTextures, CalibrationValuesPerCamera) {
    const auto transform = view_of(2, 2);
    EXPECT_EQ(plan(transform, 2).draws[0].mode, 0) << "no calibration";

    color_calibration_t defaults;
    defaults.algorithm = "Xiong2010_lin_rgb";
    // A calibration that names just an algorithm is complete: the scale falls back to one and the
    // offset to zero, and the mode is still set.
    const auto plain = plan(transform, 2, {}, defaults);
    EXPECT_EQ(plain.draws[1].alpha, glm::vec3(1.0f));
    EXPECT_EQ(plain.draws[1].beta, glm::vec3(0.0f));
    EXPECT_EQ(plain.draws[1].mode, 3);

    color_calibration_t full = defaults;
    full.alphas = std::vector<glm::vec3>{{1.1f, 1.2f, 1.3f}, {2.1f, 2.2f, 2.3f}};
    full.betas = std::vector<glm::vec3>{{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}};
    // One table set per camera. The markers go into camera 1's set, so reading camera 0's entry by
    // mistake would show. Table bytes arrive as plain floats, 17 becoming 17.0 without scaling to
    // the range 0 to 1.
    full.rgb_lookups = std::vector<color_calibration_t::rgb_lookup_t>(2);
    (*full.rgb_lookups)[1].red[1] = 17;
    (*full.rgb_lookups)[1].blue[255] = 254;
    const auto corrected = plan(transform, 2, {}, full);
    EXPECT_EQ(corrected.draws[1].alpha, glm::vec3(2.1f, 2.2f, 2.3f));
    EXPECT_EQ(corrected.draws[1].beta, glm::vec3(-0.1f, -0.2f, -0.3f));
    EXPECT_EQ(corrected.draws[1].r_lookup_1, 17.0f) << "tables are copied whatever the mode";
    EXPECT_EQ(corrected.draws[1].b_lookup_255, 254.0f);
    EXPECT_FALSE(corrected.notices.missing_calibration_entry);
}

TEST(RenderTextures, CamerasWithoutCalibrationEntriesAreDrawnUncorrected) {
    const auto transform = view_of(2, 2);
    color_calibration_t short_list;
    short_list.algorithm = "Xiong2010_log_rgb";
    // One alpha for two cameras: camera 0 is corrected as usual, while camera 1 is still drawn but
    // with mode 0 and neutral values, and the notice reports the gap.
    short_list.alphas = std::vector<glm::vec3>{{1.5f, 1.5f, 1.5f}};
    const auto p = plan(transform, 2, {}, short_list);
    ASSERT_EQ(p.draws.size(), 2u);
    EXPECT_EQ(p.draws[0].mode, 2);
    EXPECT_EQ(p.draws[0].alpha, glm::vec3(1.5f));
    EXPECT_EQ(p.draws[1].mode, 0);
    EXPECT_EQ(p.draws[1].alpha, glm::vec3(1.0f));
    EXPECT_EQ(p.draws[1].beta, glm::vec3(0.0f));
    EXPECT_TRUE(p.notices.missing_calibration_entry);

    color_calibration_t no_tables;
    // The lookup algorithm cannot work without tables, so the mode drops to 0 and a separate
    // notice is raised.
    no_tables.algorithm = "rgb_lookup";
    const auto lookups = plan(transform, 2, {}, no_tables);
    EXPECT_EQ(lookups.draws[0].mode, 0);
    EXPECT_TRUE(lookups.notices.missing_lookups);
}

TEST(RenderTextures, CylindricalBoundsAsTangents) {
    auto transform = view_of(1, 1);
    PlayerViewTransform::clip_bounds_t bounds;
    bounds.cylindrical_bounds = {30.0f, 10.0f};
    transform.set_clip_bounds(bounds);
    // The bounds are angles in degrees and come out as tangents: tan 30° is about 0.57735 and tan
    // 10° about 0.17633.
    const glm::vec2 tangents = korvane::vulkan::cylindrical_clip_bounds(bounds);
    EXPECT_NEAR(tangents.x, 0.57735f, 1e-5f);
    EXPECT_NEAR(tangents.y, 0.17633f, 1e-5f);
    EXPECT_EQ(plan(transform, 1).draws[0].cylindrical_clip_bounds, tangents);

    compositing_options_t unclipped;
    // This option switches clipping off in the draw even though the view still carries its clip
    // bounds.
    unclipped.no_clip = true;
    EXPECT_FALSE(plan(transform, 1, unclipped).draws[0].do_clip);
}

} // namespace
