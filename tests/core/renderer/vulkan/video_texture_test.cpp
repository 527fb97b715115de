/*
 * Draws quads with the video texture renderer into a 64 x 36 offscreen target and compares the
 * pixels read back with values worked out on the CPU. A test fills textures through texel
 * callbacks, takes the neutral uniform block, changes the few fields it is about and calls draw(),
 * which records one frame and returns the image. A per-pixel lambda then gives the expected colour
 * from the test's own formula. Textures and renderers live in the fixture until the test ends,
 * because a frame carries only descriptors and draws with the same compositing share a renderer.
 */
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/renderer/vulkan/video_target_fixture.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using korvane::vulkan::video_texture_fragment_uniforms_t;
using korvane::vulkan::video_texture_renderer_t;
using korvane::vulkan::video_texture_vertex_uniforms_t;
using compositing_t = video_texture_renderer_t::compositing_t;
using my_vulkan::helpers::bgra_image_t;
using my_vulkan::helpers::texture_image_t;
using vulkan_test::bgra_t;

// Both sizes divide by four, so half-size chroma planes and a clip region starting at a quarter of
// the frame fall on whole pixels: 64 / 4 = 16 and 36 / 4 = 9.
constexpr uint32_t target_width = 64;
constexpr uint32_t target_height = 36;
// Counted in byte steps of a channel, as the raw byte comparison in the smoothing test uses it.
constexpr int tolerance = 2;
// What the RGB -> YCbCr -> RGB round trip of an RGB frame does to green.
constexpr float green_of_rgb = 0.9983f;

// Clamping comes first because a value outside 0 to 1 would wrap in the cast to a byte. Halves
// round up: 0.5 x 255 = 127.5 gives 128.
uint8_t byte_of(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Takes the channels as RGBA but stores them as BGRA, the byte order of the target's format.
bgra_t pixel(float r, float g, float b, float a) {
    return {byte_of(b), byte_of(g), byte_of(r), byte_of(a)};
}

// The centre of pixel (x, y) in the quad's space: the quad covers the target exactly.
glm::vec2 centre(uint32_t x, uint32_t y) {
    // The half-pixel offset keeps the samples symmetric about 0.5: column 0 gives 0.0078 and
    // column 63 gives 0.9922.
    return {(float(x) + 0.5f) / float(target_width), (float(y) + 0.5f) / float(target_height)};
}

// CPU counterpart of the GLSL function, for computing expected values. It divides by e1 - e0, so
// the two edges must differ.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// (x, y, 1, 1) of the unit square onto the whole target.
video_texture_vertex_uniforms_t full_target() {
    video_texture_vertex_uniforms_t v;
    v.modelview[0] = {2, 0, 0, 0};
    v.modelview[1] = {0, -2, 0, 0};
    // The translation sits in the third column because the position's third component is 1. With
    // the scales above, (0, 0) goes to (-1, 1) and (1, 1) to (1, -1).
    v.modelview[2] = {-1, 1, 0, 0};
    v.modelview[3] = {0, 0, 0, 1};
    return v;
}

// A neutral lens over the whole stream texture, nothing clipped, no correction.
std::unique_ptr<video_texture_fragment_uniforms_t> plain_block() {
    // make_unique value-initialises the block, so features such as clipping, feather and smoothing
    // need not be switched off here; tests set only what they turn on.
    auto u = std::make_unique<video_texture_fragment_uniforms_t>();
    // Origin followed by size, not two corners: {0.25, 0.25, 0.5, 0.5} covers the middle half of
    // each axis.
    u->texture_clip_rect = {0, 0, 1, 1};
    u->lens_center = {0.5f, 0.5f};
    u->lens_aspect = 16.0f / 9.0f;
    u->fade = 1;
    u->color_correction_alpha = glm::vec3(1.0f);
    return u;
}

class video_texture_test : public vulkan_test::video_target_test<target_width, target_height> {
protected:
    // The descriptors handed out by texture() are plain handles that own nothing, so the images
    // are kept here while draws may still refer to them.
    std::vector<std::unique_ptr<texture_image_t>> textures;
    // Indexed by the numeric value of compositing_t, which therefore has to stay below 3.
    std::array<std::unique_ptr<video_texture_renderer_t>, 3> renderers;
    // Declared last so that it is destroyed first, ahead of the renderers and textures. The base
    // class has its own guard, but base members are destroyed only after the members of this
    // class.
    vulkan_test::idle_guard_t idle{device()};

    video_texture_renderer_t& renderer(compositing_t compositing) {
        auto& slot = renderers[static_cast<std::size_t>(compositing)];
        // Built on first use and then kept, so a test creates renderers only for the compositing
        // modes it draws with.
        if (!slot)
            slot = std::make_unique<video_texture_renderer_t>(
                my_vulkan::rendering_output_config_t{
                    &device(), {target_width, target_height}, drawer.render_pass(), 0, false},
                modules, compositing);
        return *slot;
    }

    // A texture of the given bytes per pixel, filled by `texel` (bytes in memory order).
    VkDescriptorImageInfo texture(uint32_t w, uint32_t h, uint32_t bytes_per_pixel,
                                  const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& texel) {
        std::vector<uint8_t> bytes(std::size_t(w) * h * bytes_per_pixel);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The callback returns four bytes whatever the format, and only the first
                // bytes_per_pixel are copied. One- and two-byte planes can thus leave the rest of
                // the array unset, which makes it zero.
                const auto value = texel(x, y);
                std::copy_n(value.begin(), bytes_per_pixel,
                            bytes.begin() + (std::size_t(y) * w + x) * bytes_per_pixel);
            }
        // The last argument is the row pitch; it has to match the rows packed above without
        // padding.
        textures.push_back(std::make_unique<texture_image_t>(device(), VkExtent2D{w, h}, bytes_per_pixel,
                                                             std::size_t(w) * bytes_per_pixel));
        textures.back()->upload(pool, bytes.data(), bytes.size(), false);
        auto descriptor = textures.back()->descriptor();
        // Bilinear filtering is what makes a sample between two texels return their mean, which
        // the smoothing test counts on.
        descriptor.sampler = sampler.sampler;
        return descriptor;
    }

    // The texture has the target's size, so each texel lands on one pixel and the tests can use
    // the same (x, y) for both. The callback gives RGB, which is swapped to BGRA with full alpha.
    korvane::vulkan::color_texture_t
    rgb_frame(const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& rgb) {
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = texture(target_width, target_height, 4, [&](uint32_t x, uint32_t y) {
            const auto c = rgb(x, y);
            return std::array<uint8_t, 4>{c[2], c[1], c[0], 255};
        });
        return frame;
    }

    // The block is taken by non-const reference because the renderer writes the mode and colour
    // flags it derives from the frame into it, and tests check them afterwards. A failed readback
    // throws, so no test goes on to compare an empty image.
    bgra_image_t draw(const korvane::vulkan::color_texture_t& frame, video_texture_fragment_uniforms_t& block,
                      compositing_t compositing = compositing_t::additive,
                      std::array<float, 4> clear = {0, 0, 0, 0},
                      std::optional<VkDescriptorImageInfo> mask = std::nullopt) {
        // Corners are in strip order: the first three and the last three each form one half of the
        // quad.
        static constexpr std::array<glm::vec2, 4> quad{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
        auto& chosen = renderer(compositing);
        drawer.frame(clear, [&](my_vulkan::helpers::render_scope_t& scope) {
            chosen.draw(quad, frame, scope.scope, {target_width, target_height}, full_target(), block, mask);
        });
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }
};

// Three bands: black, mid-grey and white.
std::array<uint8_t, 3> bands(uint32_t x, uint32_t) {
    // Columns 0 to 20 are black, 21 to 42 grey and 43 to 63 white.
    const uint8_t v = x < 21 ? 0 : x < 43 ? 128 : 255;
    return {v, v, v};
}

// The green factor hardly shows in bytes: for white, 255 x 0.9983 = 254.57 still rounds to 255.
bgra_t band_pixel(uint32_t x) {
    const float v = float(bands(x, 0)[0]) / 255.0f;
    return pixel(v, green_of_rgb * v, v, 1);
}

TEST_F(video_texture_test, RgbFramesRoundTripThroughYCbCr) {
    const auto frame = rgb_frame(bands);
    auto block = plain_block();
    block->video_texture_mode = 2; // the draw takes the mode from the frame
    const auto image = draw(frame, *block);
    // The block started at 2, so reading 0 proves that the draw overwrote it; a frame with only a
    // main texture gets mode 0.
    EXPECT_EQ(block->video_texture_mode, 0);
    EXPECT_TRUE(vulkan_test::image_matches(
        image, [](uint32_t x, uint32_t) { return band_pixel(x); }, tolerance, "rgb_mode_0"));
}

// Luma 16 and 235 are the ends of the video range: (16 - 16) / 219 = 0 and (235 - 16) / 219 = 1.
// Chroma 128 is neutral, so BT.601 and BT.709 give the same greys and one expectation serves the
// three cases.
TEST_F(video_texture_test, VideoRangeBlackAndWhiteFromPlanes) {
    struct case_t {
        const char* name;
        bool three_planes;
        int32_t colorspace;
    };
    for (const auto& c : {case_t{"biplanar_601", false, 0}, case_t{"biplanar_709", false, 1},
                          case_t{"three_planes_601", true, 0}}) {
        SCOPED_TRACE(c.name);
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = texture(target_width, target_height, 1, [](uint32_t x, uint32_t) {
            return std::array<uint8_t, 4>{uint8_t(x < 32 ? 16 : 235)};
        });
        // The planes' formats match across the cases, so the driver builds one shader variant.
        frame.aux_texture = texture(target_width / 2, target_height / 2, 2, [](uint32_t, uint32_t) {
            return std::array<uint8_t, 4>{128, 128};
        });
        // The planes present decide the mode: aux_texture alone gives 1, and adding aux_texture2
        // gives 2.
        if (c.three_planes)
            frame.aux_texture2 = texture(target_width / 2, target_height / 2, 1,
                                         [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{128}; });
        frame.colorspace = c.colorspace;
        frame.colorrange = 1;
        auto block = plain_block();
        const auto image = draw(frame, *block);
        EXPECT_EQ(block->video_texture_mode, c.three_planes ? 2 : 1);
        EXPECT_EQ(block->is_bt709, c.colorspace == 1);
        EXPECT_FALSE(block->is_fullrangecolor);
        EXPECT_TRUE(vulkan_test::image_matches(
            image, [](uint32_t x, uint32_t) { return x < 32 ? pixel(0, 0, 0, 1) : pixel(1, 1, 1, 1); },
            tolerance, c.name));
    }
}

// Each mode is compared with an uncorrected draw of the same frame, not with the input colours, so
// the loss of the YCbCr round trip cancels out.
TEST_F(video_texture_test, NeutralCorrectionsLeaveTheColour) {
    // Colours away from black, where the log modes' clamp at 1/255 would show.
    const auto frame = rgb_frame([](uint32_t x, uint32_t y) {
        // Over 64 x 36 pixels red runs from 50 to 239, green from 70 to 210 and blue from 230 down
        // to 104, so no channel wraps.
        return std::array<uint8_t, 3>{uint8_t(50 + 3 * x), uint8_t(70 + 4 * y), uint8_t(230 - 2 * x)};
    });
    auto block = plain_block();
    const auto reference = draw(frame, *block);
    for (const int32_t mode : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(mode);
        block = plain_block();
        block->color_correction_mode = mode;
        // An identity table: entries are in byte units, so entry i holds i.
        for (int i = 0; i < 256; ++i)
            block->r_lookup[i] = block->g_lookup[i] = block->b_lookup[i] = float(i);
        const auto image = draw(frame, *block);
        EXPECT_TRUE(vulkan_test::image_matches(
            image,
            [&](uint32_t x, uint32_t y) {
                // Rows are stepped by row_bytes, which need not equal width x 4.
                const uint8_t* p = reference.pixels.data() + y * reference.row_bytes + x * 4;
                return bgra_t{p[0], p[1], p[2], p[3]};
            },
            tolerance, "neutral_mode_" + std::to_string(mode)));
    }
}

TEST_F(video_texture_test, LookupTablesAtTheirEnds) {
    // Each probed entry carries its value over a few neighbours, which the round trip may reach.
    const auto table_value = [](int i) {
        // Entries outside the three probed groups hold 0, so a lookup that strays shows up as a
        // dark pixel.
        return i <= 3 ? 40.0f : (i >= 124 && i <= 131) ? 200.0f : i >= 251 ? 90.0f : 0.0f;
    };
    auto block = plain_block();
    block->color_correction_mode = 4;
    for (int i = 0; i < 256; ++i)
        block->r_lookup[i] = block->g_lookup[i] = block->b_lookup[i] = table_value(i);
    const auto image = draw(rgb_frame(bands), *block);
    EXPECT_TRUE(vulkan_test::image_matches(
        image,
        [](uint32_t x, uint32_t) {
            // The bands 0, 128 and 255 select the three groups. The green factor is absent here
            // because the table's output replaces the round-tripped value.
            const float v = x < 21 ? 40 : x < 43 ? 200 : 90;
            return pixel(v / 255, v / 255, v / 255, 1);
        },
        tolerance, "lookup_ends"));
}

// Clip weights from the surfaces, computed here from the formulas with the test's own numbers.
float edge(float d, float w, bool crossfade) {
    // The ramp is centred on d = 0 and |w| wide, and a negative w keeps the opposite side. A zero
    // width falls through to the hard cut.
    if (crossfade && w != 0)
        return std::clamp(0.5f + d / w, 0.0f, 1.0f);
    // The division serves only for its sign: the weight is 1 when d and w have the same sign, and
    // 0 when d is 0.
    return d / w > 0 ? 1.0f : 0.0f;
}

TEST_F(video_texture_test, SeamCrossfadeAndHardCut) {
    constexpr float a = 0.096f; // camera ray x = a (p.x - 0.5): about 0.047 at the edges
    const auto frame = rgb_frame([](uint32_t, uint32_t) { return std::array<uint8_t, 3>{255, 255, 255}; });
    struct case_t {
        const char* name;
        bool crossfade;
        bool clip;
        float s;
    };
    for (const auto& c : {case_t{"crossfade", true, true, 0}, case_t{"hard_cut", false, true, 0},
                          case_t{"no_clip", true, false, -10}}) {
        SCOPED_TRACE(c.name);
        auto block = plain_block();
        block->do_clip = c.clip;
        block->do_crossfade = c.crossfade;
        block->left_clip_plane = {1, 0, 0, 0.03f};
        block->left_clip_plane_Q = glm::mat3(0.0f);
        // In the no_clip case s = -10 puts the whole image far on the hidden side, so a white
        // result shows that do_clip = false really skips the plane.
        block->left_clip_plane_s = c.s;
        // Columns of the matrix that turns (p.x, p.y, 1) into the ray (a (p.x - 0.5), 0, 1). The
        // ramp reaches 0.015 / 0.096 x 64 = 10 pixels to each side of the centre, well inside the
        // frame.
        block->clip_transform = glm::mat3(glm::vec3(a, 0, 0), glm::vec3(0, 0, 0), glm::vec3(-a / 2, 0, 1));
        const auto image = draw(frame, *block);
        EXPECT_TRUE(vulkan_test::image_matches(
            image,
            [&](uint32_t x, uint32_t y) {
                const float cx = a * (centre(x, y).x - 0.5f);
                // The ray is normalised before the dot product with the plane normal (1, 0, 0),
                // which leaves only its x component.
                const float d = cx / std::sqrt(cx * cx + 1) + c.s;
                const float w = c.clip ? edge(d, 0.03f, c.crossfade) : 1.0f;
                // Clipping scales colour and alpha alike, unlike the feather, which touches only
                // alpha.
                return pixel(w, green_of_rgb * w, w, w);
            },
            tolerance, std::string("seam_") + c.name));
    }
    // The ramp's probes: weights 0, 0.5 and 1 at -0.015, 0 and 0.015 for target_width 0.03.
    EXPECT_EQ(edge(-0.015f, 0.03f, true), 0.0f);
    EXPECT_EQ(edge(0.0f, 0.03f, true), 0.5f);
    EXPECT_EQ(edge(0.015f, 0.03f, true), 1.0f);
}

TEST_F(video_texture_test, CylinderBandKeepsTheRaysBetweenItsBounds) {
    const glm::vec2 bounds{0.1f, 0.2f}; // visible: -0.1 < y < 0.2
    const auto frame = rgb_frame([](uint32_t, uint32_t) { return std::array<uint8_t, 3>{255, 255, 255}; });
    for (const bool crossfade : {true, false}) {
        SCOPED_TRACE(crossfade);
        auto block = plain_block();
        block->do_clip = true;
        block->do_crossfade = crossfade;
        block->clip_top_cylindrical = true;
        block->clip_bottom_cylindrical = true;
        block->cylindrical_clip_bounds = bounds;
        // Camera ray (0, p.y - 0.5, 1): its elevation tangent is p.y - 0.5.
        block->clip_transform = glm::mat3(glm::vec3(0, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, -0.5f, 1));
        const auto image = draw(frame, *block);
        EXPECT_TRUE(vulkan_test::image_matches(
            image,
            [&](uint32_t x, uint32_t y) {
                const float t = centre(x, y).y - 0.5f;
                // The negative width turns the second edge round, so it keeps rays below 0.2. The
                // hard cut leaves rows 14 to 24; with the crossfade row 14 has d = 0.0028 and
                // weight 0.5 + 0.28 = 0.78.
                const float w = edge(t + bounds.x, 0.01f, crossfade) * edge(t - bounds.y, -0.01f, crossfade);
                return pixel(w, green_of_rgb * w, w, w);
            },
            tolerance, crossfade ? "cylinder_crossfade" : "cylinder_hard"));
    }
}

TEST_F(video_texture_test, FeatherSoftensAlphaAtTheImageBorder) {
    const auto frame = rgb_frame([](uint32_t, uint32_t) { return std::array<uint8_t, 3>{255, 255, 255}; });
    auto block = plain_block();
    // A fraction of the quad on both axes, so the ramp spans 6.4 columns but only 3.6 rows.
    block->feather = 0.1f;
    block->use_mask = true; // without a mask image the white texel makes it 1
    const auto image = draw(frame, *block);
    EXPECT_TRUE(vulkan_test::image_matches(
        image,
        [](uint32_t x, uint32_t y) {
            const glm::vec2 q = centre(x, y);
            const float f = 0.1f;
            // One ramp per side, multiplied together, so corners fade faster than edges.
            const float alpha = smoothstep(0, f, q.x) * smoothstep(0, f, q.y) *
                                (1 - smoothstep(1 - f, 1, q.x)) * (1 - smoothstep(1 - f, 1, q.y));
            return pixel(1, green_of_rgb, 1, alpha);
        },
        tolerance, "feather"));
    EXPECT_EQ(smoothstep(0, 0.1f, 0.05f), 0.5f);
}

TEST_F(video_texture_test, NothingIsWrittenOutsideTheTextureRegion) {
    const auto frame = rgb_frame([](uint32_t, uint32_t) { return std::array<uint8_t, 3>{255, 255, 255}; });
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        auto block = plain_block();
        block->do_smooth = smooth;
        block->texture_clip_rect = {0.25f, 0.25f, 0.5f, 0.5f};
        // The blue clear colour differs from both the white frame and black, so any write outside
        // the region would be visible.
        const auto image = draw(frame, *block, compositing_t::opaque, {0, 0, 1, 1});
        EXPECT_TRUE(vulkan_test::image_matches(
            image,
            [](uint32_t x, uint32_t y) {
                // 0.25 and 0.75 of 64 x 36 are 16, 48, 9 and 27. These bounds lie between pixel
                // centres, so no pixel is ambiguous.
                const bool inside = x >= 16 && x < 48 && y >= 9 && y < 27;
                return inside ? pixel(1, green_of_rgb, 1, 1) : pixel(0, 0, 1, 1);
            },
            tolerance, smooth ? "region_smoothed" : "region"));
    }
}

TEST_F(video_texture_test, SmoothingAveragesOnlyInsideTheRegion) {
    // Columns alternate 200 and 40: a sample half a pixel aside reads their mean, 120.
    const auto frame = rgb_frame([](uint32_t x, uint32_t) {
        const uint8_t v = x % 2 ? 40 : 200;
        return std::array<uint8_t, 3>{v, v, v};
    });
    const auto grey = [](float v) { return pixel(v / 255, green_of_rgb * v / 255, v / 255, 1); };

    // Over the whole frame pixel (10, 5) mixes 16 x 200, 2 x 4 x 120 and 2 x 4 x 200.
    auto block = plain_block();
    block->do_smooth = true;
    auto image = draw(frame, *block, compositing_t::opaque, {0, 0, 1, 1});
    const uint8_t* p = image.pixels.data() + 5 * image.row_bytes + 10 * 4;
    // (3200 + 960 + 1600) / 32 = 180, far enough from the unsmoothed 200 for the tolerance to tell
    // them apart.
    const auto smoothed = grey((16 * 200 + 8 * 120 + 8 * 200) / 32.0f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], smoothed[c], tolerance) << c;

    // A region of half a pixel around that pixel's centre leaves every neighbour sample out.
    block->texture_clip_rect = {10.25f / target_width, 5.25f / target_height, 0.5f / target_width,
                                0.5f / target_height};
    // Smoothing is still on. The region spans 10.25 to 10.75 in x, so samples at 10 and 11 drop
    // out and only the centre counts. Expecting the full 200 checks that the weights are
    // renormalised over the samples kept.
    image = draw(frame, *block, compositing_t::opaque, {0, 0, 1, 1});
    EXPECT_TRUE(vulkan_test::image_matches(
        image, [&](uint32_t x, uint32_t y) { return x == 10 && y == 5 ? grey(200) : pixel(0, 0, 1, 1); },
        tolerance, "smoothing_edge"));
}

} // namespace
