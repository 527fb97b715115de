/*
 * Draws synthetic camera frames through the panorama compositor into an offscreen target, reads
 * the picture back and judges it in one of three ways: against positions from the CPU coordinate
 * chain, against the per-fragment shading, or by counters of what the renderer built or measured.
 * Most pictures pass through the fixture's compositing helper, which begins a renderer phase,
 * records the draws and reads the target before the next frame replaces it. Picture comparisons
 * use a mean error over the whole image and a largest error that can leave out pixels where blend
 * weights ramp.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/renderer/vulkan/video_target_fixture.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "support/panorama_view.hpp"
#include "support/vulkan_readback.hpp"

namespace {

using korvane::coordinates::Camera;
using korvane::coordinates::Field;
using korvane::coordinates::TextureRaw;
using korvane::coordinates::Window;
using korvane::vulkan::video_texture_renderer_t;
using compositing_t = video_texture_renderer_t::compositing_t;
using my_vulkan::helpers::bgra_image_t;
using my_vulkan::helpers::texture_image_t;

constexpr uint32_t panorama_width = 480;
constexpr uint32_t panorama_height = 270;

// Frames are read through the fixture's bilinear sampler: the driver's anisotropic filtering skews
// small dots along the footprint.
class panorama_compositing_test : public vulkan_test::video_target_test<panorama_width, panorama_height> {
protected:
    // The last argument is false here because the helpers below set no viewport; tests that set
    // viewport and scissor themselves make their own output with true.
    my_vulkan::rendering_output_config_t output{
        &device(), {panorama_width, panorama_height}, drawer.render_pass(), 0, false};
    video_texture_renderer_t renderer{output, modules, compositing_t::additive};
    // Frames hold just a descriptor and an extent, so the textures they point to are kept here
    // until the test ends.
    std::vector<std::unique_ptr<texture_image_t>> images;
    // Declared last and therefore destroyed first, ahead of the textures and the renderer that
    // submitted frames may still use.
    vulkan_test::idle_guard_t idle{device()};

    // Uploads tightly packed pixels of four bytes, so the vector has to hold w * h * 4 of them.
    // The result stays valid as long as the fixture, which owns the texture.
    korvane::vulkan::color_texture_t frame_of(const std::vector<uint8_t>& bgra_pixels,
                                              uint32_t w = panorama_width, uint32_t h = panorama_height) {
        images.push_back(std::make_unique<texture_image_t>(device(), VkExtent2D{w, h}, 4, w * 4));
        images.back()->upload(pool, bgra_pixels.data(), bgra_pixels.size(), false);
        korvane::vulkan::color_texture_t frame;
        frame.main_texture = images.back()->descriptor();
        frame.main_extent = {w, h};
        // This has to follow the assignment of main_texture, which would otherwise bring back the
        // texture's own sampler.
        frame.main_texture.sampler = sampler.sampler;
        return frame;
    }

    bgra_image_t composite(const Coordinates::PlayerViewTransform& transform,
                           const std::vector<korvane::vulkan::color_texture_t>& frames) {
        return composite_with(renderer, transform, frames, {}, {}, std::nullopt);
    }

    // Draws one frame with the given renderer into the shared target and returns a copy of the
    // picture, so two renderers can be compared by calling this twice. Empty masks mean no mask
    // and an empty calibration means no correction. The default clear is fully transparent, which
    // lets tests tell written pixels by their alpha. A failed read throws, so no comparison runs
    // on a missing picture.
    bgra_image_t composite_with(video_texture_renderer_t& with,
                                const Coordinates::PlayerViewTransform& transform,
                                const std::vector<korvane::vulkan::color_texture_t>& frames,
                                const korvane::vulkan::compositing_options_t& options,
                                const std::vector<VkDescriptorImageInfo>& masks,
                                const std::optional<korvane::schemas::color_calibration_t>& calibration,
                                std::array<float, 4> clear = {0, 0, 0, 0}) {
        drawer.frame(clear, [&](my_vulkan::helpers::render_scope_t& scope) {
            // Each frame begins the renderer's phase before its first draw, with the index the
            // drawer gave that frame.
            with.begin_phase({0, scope.index});
            korvane::vulkan::render_textures(frames, masks, transform, options.clip_top_cylindrical,
                                             options.clip_bottom_cylindrical, options.fade, options.feather,
                                             options.do_crossfade, options.do_smooth, options.no_clip, with,
                                             scope.scope, calibration, options.solo_camera);
        });
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }
};

// White with a dark Gaussian dot of about one texel's spread at each raw point.
std::vector<uint8_t> dots_at(const std::vector<glm::vec2>& raw_points) {
    // Alpha keeps this 255, since the loop below writes just the three colour bytes.
    std::vector<uint8_t> pixels(std::size_t(panorama_width) * panorama_height * 4, 255);
    for (uint32_t y = 0; y < panorama_height; ++y)
        for (uint32_t x = 0; x < panorama_width; ++x) {
            float ink = 0;
            for (const glm::vec2& p : raw_points) {
                const float dx = float(x) + 0.5f - p.x * float(panorama_width);
                const float dy = float(y) + 0.5f - p.y * float(panorama_height);
                // The darkest dot wins instead of the sum, so ink stays within 0 to 1 where dots
                // overlap. At a dot's centre the value is 0; at 1.2 pixels away ink is exp(-0.5) =
                // 0.607 and the value 100.
                ink = std::max(ink, std::exp(-(dx * dx + dy * dy) / (2 * 1.2f * 1.2f)));
            }
            const auto v = uint8_t(std::lround(255 * (1 - ink)));
            std::fill_n(&pixels[(std::size_t(y) * panorama_width + x) * 4], 3, v);
        }
    return pixels;
}

// The centroid of the ink within a few pixels of a point, in pixel coordinates (centres at +0.5).
std::optional<glm::vec2> ink_centroid(const bgra_image_t& image, glm::vec2 around) {
    constexpr int reach = 7;
    double sum = 0, sx = 0, sy = 0;
    for (int y = int(around.y) - reach; y <= int(around.y) + reach; ++y)
        for (int x = int(around.x) - reach; x <= int(around.x) + reach; ++x) {
            if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.height))
                return std::nullopt;
            // Starting at 250 instead of 255 keeps near-white background from pulling the centroid
            // towards the middle of the window.
            const double ink =
                std::max(0, 250 - int(image.pixels[std::size_t(y) * image.row_bytes + x * 4 + 2]));
            sum += ink;
            sx += ink * (x + 0.5);
            sy += ink * (y + 0.5);
        }
    if (sum < 100)
        return std::nullopt;
    return glm::vec2(float(sx / sum), float(sy / sum));
}

// Soft detail over colour gradients, different for each camera, as a camera picture has.
std::vector<uint8_t> scene(std::size_t camera) {
    std::vector<uint8_t> pixels(std::size_t(panorama_width) * panorama_height * 4, 255);
    for (uint32_t y = 0; y < panorama_height; ++y)
        for (uint32_t x = 0; x < panorama_width; ++x) {
            uint8_t* p = &pixels[(std::size_t(y) * panorama_width + x) * 4];
            const float detail = 40 * std::sin(float(x) * 0.45f + float(camera)) * std::cos(float(y) * 0.3f);
            p[0] = uint8_t(std::clamp(60.0f + 120.0f * float(y) / panorama_height + detail, 0.0f, 255.0f));
            p[1] = uint8_t(std::clamp(200.0f - 150.0f * float(x) / panorama_width + detail, 0.0f, 255.0f));
            // The clamp matters here: for camera 1 red can come to about 30 + 50 + 150 + 40 = 270,
            // and for camera 0 to 30 - 40 = -10 near the top left, neither of which fits a byte.
            p[2] = uint8_t(std::clamp(30.0f + 50.0f * float(camera) +
                                          150.0f * float(x + y) / (panorama_width + panorama_height) - detail,
                                      0.0f, 255.0f));
        }
    return pixels;
}

// The PSNR covers each pixel, soft ones too, while the largest error and its position leave the
// soft ones out. The position stays (0, 0) when nothing differs.
struct difference_t {
    double psnr = 0;
    int largest = 0; // away from the seams and feathers
    glm::ivec2 where{0};
};

// Colour and alpha differences of two pictures; `soft` marks the pixels where a blend weight ramps.
difference_t difference(const bgra_image_t& a, const bgra_image_t& b, const std::vector<bool>& soft) {
    difference_t d;
    double squares = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = std::size_t(y) * a.row_bytes + x * 4 + c;
                const int e = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
                squares += double(e) * e;
                if (!soft[std::size_t(y) * a.width + x] && e > d.largest) {
                    d.largest = e;
                    d.where = {int(x), int(y)};
                }
            }
    const double mean = squares / (double(a.width) * a.height * 4);
    // Equal pictures would divide by zero, so they get a fixed 99. The 45 dB that the tests ask
    // for allows a mean square of about 2.06; an error of 3 in each channel would have a mean
    // square of 9, or 38.6 dB, and fail.
    d.psnr = mean > 0 ? 10 * std::log10(255.0 * 255.0 / mean) : 99;
    return d;
}

// Markings drawn at field points through the CPU chain are found where the chain puts those points
// on the screen, whatever the lens scale.
TEST_F(panorama_compositing_test, FieldPointsLandOnTheirMarkingsWithTheLensScale) {
    for (const float scale : {1.0f, 1.05f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const auto transform =
            panorama_test::panorama(1, {panorama_width, panorama_height}, panorama_test::barrel_lens(scale));
        std::vector<Field> fields;
        std::vector<glm::vec2> raw;
        // The grid has 7 x 4 = 28 points. Each is taken through the camera and the rectified
        // texture to the raw frame, which gives the place to paint its dot.
        for (float x = -24; x <= 24; x += 8)
            for (float y = -9; y <= 9; y += 6) {
                const Field field(x, y);
                const auto rectified = transform.camera_to_texture(transform.to<Camera>(field), 0);
                const glm::vec2 p = transform.to<TextureRaw>(rectified).point;
                // Points near the raw frame's border, or outside it, are dropped so that their
                // dots are painted whole: 0.05 is 24 pixels across and 13.5 down.
                if (p.x < 0.05f || p.y < 0.05f || p.x > 0.95f || p.y > 0.95f)
                    continue;
                fields.push_back(field);
                raw.push_back(p);
            }
        // A floor on the points kept, so that the share found below is taken from a useful number
        // of markings.
        ASSERT_GE(fields.size(), 12u);
        const auto image = composite(transform, {frame_of(dots_at(raw))});
        std::size_t found = 0;
        for (const Field& field : fields) {
            // The expected position goes straight from the field to the window, while the dot went
            // through the raw frame and the renderer, so the two agree only if the drawing inverts
            // the CPU chain.
            const glm::vec2 expected = transform.to<Window>(field);
            const auto centroid = ink_centroid(image, expected);
            if (!centroid)
                continue;
            ++found;
            EXPECT_LT(glm::distance(*centroid, expected), 0.5f)
                << "field (" << field.x << ", " << field.y << ") expected at (" << expected.x << ", "
                << expected.y << "), drawn at (" << centroid->x << ", " << centroid->y << ")";
        }
        // Markings may fall off the screen or near its edge, so a quarter may be missing: of 12
        // points, 9 must be found.
        EXPECT_GE(found, fields.size() * 3 / 4) << "markings found near their points";
    }
}

// The mesh shading against the per-fragment reference over a panorama of two cameras with a seam
// and strong distortion at the picture corners, in every correction mode, with and without
// smoothing, crossfade and a mask, zoomed out and zoomed in.
TEST_F(panorama_compositing_test, MeshShadingMatchesThePerFragmentReference) {
    // The reference uses its own shader modules as well as its own shading setting; the two must
    // be of the same kind.
    const auto reference_modules = video_texture_renderer_t::load_shaders(
        device().get(), video_texture_renderer_t::shading_t::per_fragment);
    video_texture_renderer_t reference{output, reference_modules, compositing_t::additive,
                                       video_texture_renderer_t::shading_t::per_fragment};
    video_texture_renderer_t mesh_opaque{output, modules, compositing_t::opaque};
    video_texture_renderer_t reference_opaque{output, reference_modules, compositing_t::opaque,
                                              video_texture_renderer_t::shading_t::per_fragment};

    LensParameters lens = panorama_test::barrel_lens();
    lens.k1 = -0.12f;
    lens.k2 = 0.02f;
    // Each call builds a new transform, so changing the zoom for one picture can't carry over to
    // another.
    const auto view = [&](float scale) {
        auto transform = panorama_test::panorama(2, {panorama_width, panorama_height}, lens, 60.0f);
        transform.view_state().pan_tilt = {0.0f, 0.3f};
        transform.view_state().scale = scale;
        return transform;
    };
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    // Both cameras' masks side by side in one image: a soft disc each.
    std::vector<uint8_t> mask_pixels(std::size_t(64) * 32 * 4, 255);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const float r =
                glm::distance(glm::vec2(float(x % 32) + 0.5f, float(y) + 0.5f), glm::vec2(16, 16));
            // The disc is full up to a radius of 11, falls to 127 at 13 and reaches 0 at 15. Just
            // the first byte of each pixel carries it, the others stay 255, and x % 32 repeats it
            // for the second camera's half.
            mask_pixels[(std::size_t(y) * 64 + x) * 4] =
                uint8_t(std::clamp(255.0f * (15 - r) / 4, 0.0f, 255.0f));
        }
    const VkDescriptorImageInfo mask = frame_of(mask_pixels, 64, 32).main_texture;
    std::vector<uint8_t> white(std::size_t(panorama_width) * panorama_height * 4, 255);
    const std::vector<korvane::vulkan::color_texture_t> whites{frame_of(white), frame_of(white)};

    // Zoomed out the cameras are minified and smoothed by their taps; zoomed in no pixel steps a
    // texel and one bilinear tap smooths.
    for (const float zoom : {0.9f, 1.6f}) {
        const auto transform = view(zoom);
        // Where any camera's weight ramps (seams, cylinder bounds, feather): solo white cameras whose
        // alpha is neither 0 nor 1, and their neighbours.
        std::vector<bool> soft(std::size_t(panorama_width) * panorama_height, false);
        // The marks are made afresh for each zoom, because the ramps move with the view. The mask
        // is drawn here too, so its soft edge is left out of the largest error in the unmasked
        // cases as well. Smoothing is off so that alpha shows the weights and not the taps.
        for (std::size_t camera = 0; camera < 2; ++camera) {
            korvane::vulkan::compositing_options_t solo;
            solo.do_smooth = false;
            solo.feather = 0.05f;
            solo.solo_camera = camera;
            const auto alpha = composite_with(reference, transform, whites, solo, {mask}, std::nullopt);
            for (int y = 0; y < int(panorama_height); ++y)
                for (int x = 0; x < int(panorama_width); ++x) {
                    const uint8_t a = alpha.pixels[std::size_t(y) * alpha.row_bytes + x * 4 + 3];
                    if (a == 0 || a == 255)
                        continue;
                    // Taking in the eight neighbours covers a ramp that the mesh places up to a
                    // pixel away from the reference's. The bounds check keeps this inside the
                    // picture: a mark at the corner (0, 0) spreads to 4 pixels.
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            if (x + dx >= 0 && y + dy >= 0 && x + dx < int(panorama_width) &&
                                y + dy < int(panorama_height))
                                soft[std::size_t(y + dy) * panorama_width + x + dx] = true;
                }
        }

        // Zoomed out this makes 7 modes times 8 combinations, or 56 comparisons; zoomed in half of
        // them are skipped, which leaves 28.
        for (int mode = 0; mode <= 6; ++mode) {
            const auto calibration = panorama_test::calibration(mode, 2);
            for (const bool smooth : {false, true})
                for (const bool crossfade : {false, true})
                    for (const bool masked : {false, true}) {
                        // Zoomed in only the smoothing differs.
                        if (zoom > 1 && !smooth)
                            continue;
                        SCOPED_TRACE("zoom " + std::to_string(zoom) + ", mode " + std::to_string(mode) +
                                     (smooth ? ", smoothed" : "") + (crossfade ? ", crossfaded" : "") +
                                     (masked ? ", masked" : ""));
                        korvane::vulkan::compositing_options_t options;
                        options.do_smooth = smooth;
                        options.do_crossfade = crossfade;
                        options.feather = 0.05f;
                        // One entry serves both cameras, since their discs share an image.
                        const std::vector<VkDescriptorImageInfo> masks =
                            masked ? std::vector<VkDescriptorImageInfo>{mask}
                                   : std::vector<VkDescriptorImageInfo>{};
                        const auto expected =
                            composite_with(reference, transform, frames, options, masks, calibration);
                        const auto drawn =
                            composite_with(renderer, transform, frames, options, masks, calibration);
                        const auto d = difference(drawn, expected, soft);
                        // The mean bound includes the soft pixels, so a seam that is badly wrong
                        // over a wide area still fails, although the bound of 3 levels doesn't
                        // look there.
                        EXPECT_GE(d.psnr, 45.0);
                        EXPECT_LE(d.largest, 3) << "at (" << d.where.x << ", " << d.where.y << ")";
                    }
        }
    }

    const auto transform = view(0.9f);
    // The same fragments are written: opaque cameras over a colour no camera draws.
    for (std::size_t camera = 0; camera < 2; ++camera) {
        korvane::vulkan::compositing_options_t solo;
        solo.solo_camera = camera;
        // The green of scene() stays at 10 or more, so a plain camera pixel can't be taken for
        // this colour.
        const std::array<float, 4> magenta{1, 0, 1, 1};
        const auto expected =
            composite_with(reference_opaque, transform, frames, solo, {}, std::nullopt, magenta);
        const auto drawn = composite_with(mesh_opaque, transform, frames, solo, {}, std::nullopt, magenta);
        std::size_t written = 0, differing = 0;
        for (uint32_t y = 0; y < panorama_height; ++y)
            for (uint32_t x = 0; x < panorama_width; ++x) {
                const std::size_t i = std::size_t(y) * expected.row_bytes + x * 4;
                const auto is_clear = [&](const bgra_image_t& image) {
                    return image.pixels[i] == 255 && image.pixels[i + 1] == 0 && image.pixels[i + 2] == 255;
                };
                written += !is_clear(expected);
                // Counts pixels that one renderer wrote and the other left clear. Their colours
                // play no part, so this checks coverage alone, and a hole or an overhang of a
                // single pixel fails.
                differing += is_clear(expected) != is_clear(drawn);
            }
        // Without this floor, two renderers that drew nothing would agree perfectly.
        EXPECT_GT(written, std::size_t(panorama_width) * panorama_height / 4) << "camera " << camera;
        EXPECT_EQ(differing, 0u) << "camera " << camera;
    }
}

// In a viewport the caller sets, off the target's corner, the oklab mode's draws are cut to the pixels
// each camera can reach and put the scissor back: the same picture as the reference's, inside the
// viewport only, and a draw after them (camera 0 alone, uncorrected, after camera 1's cut) is whole.
TEST_F(panorama_compositing_test, OklabDrawsAreCutToWhatTheCameraReachesAndPutTheScissorBack) {
    // The last argument is true because the viewport and scissor are set in the command buffer
    // below.
    const my_vulkan::rendering_output_config_t dynamic_output{
        &device(), {panorama_width, panorama_height}, drawer.render_pass(), 0, true};
    video_texture_renderer_t mesh{dynamic_output, modules, compositing_t::additive};
    const auto reference_modules = video_texture_renderer_t::load_shaders(
        device().get(), video_texture_renderer_t::shading_t::per_fragment);
    video_texture_renderer_t reference{dynamic_output, reference_modules, compositing_t::additive,
                                       video_texture_renderer_t::shading_t::per_fragment};

    // The area leaves 40 pixels free at the left and right and 16 at the top and bottom of the
    // target, so a draw that escapes it on any side has somewhere to show.
    const VkRect2D area{{40, 16}, {400, 238}};
    LensParameters lens = panorama_test::barrel_lens();
    lens.k1 = -0.12f;
    auto transform = panorama_test::panorama(2, {area.extent.width, area.extent.height}, lens, 60.0f);
    // The transform has to be given the same rectangle as the command buffer's viewport, or its
    // window positions and the drawn pixels would not line up.
    transform.set_viewport(Window(float(area.offset.x), float(area.offset.y)),
                           {area.extent.width, area.extent.height}, false);
    transform.view_state().pan_tilt = {0.1f, 0.3f};
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    const auto oklab = panorama_test::calibration(6, 2);

    // Both renderers go through the same two passes in one frame, so the scissor that the first
    // pass leaves behind is the one the second draws with.
    const auto draw = [&](video_texture_renderer_t& with) {
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
            const VkViewport viewport{float(area.offset.x),
                                      float(area.offset.y),
                                      float(area.extent.width),
                                      float(area.extent.height),
                                      0,
                                      1};
            // Dynamic state isn't carried over from another command buffer, so viewport and
            // scissor are recorded in each frame before its first draw.
            scope.scope.set_viewport(std::span(&viewport, 1));
            scope.scope.set_scissor(std::span(&area, 1));
            with.begin_phase({0, scope.index});
            korvane::vulkan::compositing_options_t o;
            o.do_smooth = false;
            korvane::vulkan::render_textures(frames, {}, transform, o.clip_top_cylindrical,
                                             o.clip_bottom_cylindrical, o.fade, o.feather, o.do_crossfade,
                                             o.do_smooth, o.no_clip, with, scope.scope, oklab, o.solo_camera);
            // The scissor is deliberately not set again here. If the first pass left camera 1's
            // cut in place, camera 0 would be missing outside it and the picture would differ from
            // the reference.
            o.solo_camera = 0;
            korvane::vulkan::render_textures(
                frames, {}, transform, o.clip_top_cylindrical, o.clip_bottom_cylindrical, o.fade, o.feather,
                o.do_crossfade, o.do_smooth, o.no_clip, with, scope.scope, std::nullopt, o.solo_camera);
        });
        auto image = target.read_bgra(true);
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    };
    const auto expected = draw(reference);
    const auto drawn = draw(mesh);
    // The vector is false throughout, so the largest error is taken over each pixel, seams
    // included.
    const auto d =
        difference(drawn, expected, std::vector<bool>(std::size_t(panorama_width) * panorama_height));
    EXPECT_GE(d.psnr, 45.0);
    EXPECT_LE(d.largest, 3) << "at (" << d.where.x << ", " << d.where.y << ")";
    // Both cameras and camera 0 again reach most of the viewport, and nothing outside it.
    std::size_t inside = 0, lit_inside = 0, lit_outside = 0;
    for (uint32_t y = 0; y < panorama_height; ++y)
        for (uint32_t x = 0; x < panorama_width; ++x) {
            const uint8_t* p = &drawn.pixels[std::size_t(y) * drawn.row_bytes + x * 4];
            const bool lit = (p[0] | p[1] | p[2]) != 0;
            const bool in = int(x) >= area.offset.x && int(y) >= area.offset.y &&
                            x < area.offset.x + area.extent.width && y < area.offset.y + area.extent.height;
            inside += in;
            lit_inside += in && lit;
            lit_outside += !in && lit;
        }
    // The viewport has 400 * 238 = 95200 pixels, so more than 71400 must be lit. This rules out a
    // cut so tight that both renderers agree on a nearly empty picture.
    EXPECT_GT(lit_inside, inside * 3 / 4);
    EXPECT_EQ(lit_outside, 0u);
}

// Each lens kind has its own mesh pipelines: a logarithmic lens draws on the mesh as the
// per-fragment shading draws it, writing the same pixels, with and without smoothing.
TEST_F(panorama_compositing_test, LogarithmicLensOnTheMeshMatchesThePerFragmentReference) {
    const auto reference_modules = video_texture_renderer_t::load_shaders(
        device().get(), video_texture_renderer_t::shading_t::per_fragment);
    video_texture_renderer_t reference{output, reference_modules, compositing_t::additive,
                                       video_texture_renderer_t::shading_t::per_fragment};
    LensParameters lens = panorama_test::barrel_lens();
    // The kind has to change together with k1 and k2, as the same numbers mean another distortion
    // under another kind.
    lens.kind = LensParameters::kind_t::logarithmic;
    lens.k1 = 1.1f;
    lens.k2 = 0.9f;
    auto transform = panorama_test::panorama(1, {panorama_width, panorama_height}, lens);
    transform.view_state().scale = 0.9f;
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0))};
    // Without clip surfaces no weight ramps: every pixel is held to the bound.
    const std::vector<bool> nowhere_soft(std::size_t(panorama_width) * panorama_height, false);
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smoothed" : "one tap");
        korvane::vulkan::compositing_options_t options;
        // Turning clipping off removes the ramps, and with them the need for a soft mask.
        options.no_clip = true;
        options.do_smooth = smooth;
        const auto expected = composite_with(reference, transform, frames, options, {}, std::nullopt);
        const auto drawn = composite_with(renderer, transform, frames, options, {}, std::nullopt);
        const auto d = difference(drawn, expected, nowhere_soft);
        EXPECT_GE(d.psnr, 45.0);
        EXPECT_LE(d.largest, 3) << "at (" << d.where.x << ", " << d.where.y << ")";
        std::size_t written = 0, differing = 0;
        for (uint32_t y = 0; y < panorama_height; ++y)
            for (uint32_t x = 0; x < panorama_width; ++x) {
                // The frames are opaque and the clear is transparent, so a nonzero alpha marks a
                // written pixel.
                const std::size_t alpha = std::size_t(y) * expected.row_bytes + x * 4 + 3;
                written += expected.pixels[alpha] != 0;
                differing += (expected.pixels[alpha] != 0) != (drawn.pixels[alpha] != 0);
            }
        EXPECT_GT(written, std::size_t(panorama_width) * panorama_height / 4);
        // If the camera filled the screen, its border would be out of view and the count of
        // differing pixels would say nothing about it.
        EXPECT_LT(written, std::size_t(panorama_width) * panorama_height) << "the region's border in view";
        EXPECT_EQ(differing, 0u);
    }
}

// A changed calibration is drawn from its own tables on the frame it arrives in; frames of an
// unchanged one make no tables.
TEST_F(panorama_compositing_test, ColourTablesFollowACalibrationChangeOnTheNextFrame) {
    const auto reference_modules = video_texture_renderer_t::load_shaders(
        device().get(), video_texture_renderer_t::shading_t::per_fragment);
    video_texture_renderer_t reference{output, reference_modules, compositing_t::additive,
                                       video_texture_renderer_t::shading_t::per_fragment};
    const auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    const std::vector<bool> nowhere_soft(std::size_t(panorama_width) * panorama_height, false);
    // The renderer is shared by the modes, so its counter keeps growing; each round takes its own
    // starting count after the first draw.
    for (const int mode : {1, 2, 4, 5}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto calibration = panorama_test::calibration(mode, 2);
        composite_with(renderer, transform, frames, {}, {}, calibration);
        const std::size_t made = renderer.colour_tables_made();
        composite_with(renderer, transform, frames, {}, {}, calibration);
        // A second frame with equal values must find the tables made by the first.
        EXPECT_EQ(renderer.colour_tables_made(), made);

        (*calibration.alphas)[1] *= 0.9f;
        (*calibration.betas)[1] += glm::vec3(0.05f);
        // This completes a change confined to camera 1, in its alphas, betas and two lookups, with
        // green left as it was. Camera 0's tables can be kept, so one new set is due and not two.
        for (auto* table : {&(*calibration.rgb_lookups)[1].red, &(*calibration.rgb_lookups)[1].blue})
            std::reverse(table->begin(), table->end());
        const auto drawn = composite_with(renderer, transform, frames, {}, {}, calibration);
        EXPECT_EQ(renderer.colour_tables_made(), made + 1) << "only the changed camera's";
        // The reference draws with the changed values, so the comparison fails if the renderer
        // counts a new table but still draws from the old one.
        const auto expected = composite_with(reference, transform, frames, {}, {}, calibration);
        // Without a seam mask the seams' few pixels count against the mean only.
        EXPECT_GE(difference(drawn, expected, nowhere_soft).psnr, 45.0);
    }
}

// A moving virtual camera changes no camera's quad or lens: its meshes are made once.
TEST_F(panorama_compositing_test, MeshesAreMadeOnceWhileTheViewMoves) {
    auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    composite(transform, frames);
    // Taken after the first frame, this is the count that the three moved views must leave
    // unchanged.
    const std::size_t made = renderer.meshes_made();
    EXPECT_EQ(made, 1u) << "the cameras share their quad, lens and stream layout";
    for (int step = 1; step <= 3; ++step) {
        transform.view_state().pan_tilt = {0.05f * float(step), 0.1f};
        composite(transform, frames);
    }
    EXPECT_EQ(renderer.meshes_made(), made);
    // Just camera 0 gets the new lens, so camera 1 goes on with the mesh the two shared and the
    // count rises by one.
    transform.set_lens_parameters(0, panorama_test::barrel_lens(1.02f));
    composite(transform, frames);
    EXPECT_EQ(renderer.meshes_made(), made + 1) << "a new lens gets its own mesh";
}

// Whether a draw is smoothed depends on the view alone: frames of an unchanged view measure no
// texel step, and a moved view measures each camera's again.
TEST_F(panorama_compositing_test, TexelStepsAreMeasuredOnlyWhenTheViewChanges) {
    auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    composite(transform, frames);
    // Taken after the first frame, when both cameras have had to be measured.
    const std::size_t measured = renderer.texel_steps_measured();
    EXPECT_EQ(measured, 2u) << "one per camera";
    composite(transform, frames);
    composite(transform, frames);
    EXPECT_EQ(renderer.texel_steps_measured(), measured);
    // The two zooms lie on either side of the smoothing choice, so a stale measurement from the
    // view before would select the wrong taps for one of them.
    for (const float zoom : {0.9f, 1.6f}) {
        transform.view_state().scale = zoom;
        const std::size_t before = renderer.texel_steps_measured();
        const auto drawn = composite(transform, frames);
        EXPECT_EQ(renderer.texel_steps_measured(), before + 2) << "zoom " << zoom;
        // What the measurement chose is what a fresh renderer chooses for that view.
        video_texture_renderer_t fresh{output, modules, compositing_t::additive};
        const auto expected = composite_with(fresh, transform, frames, {}, {}, std::nullopt);
        // Exact equality can be asked for because both renderers run the same shading on the same
        // input; the choice that rests on the measurement is what could set them apart.
        EXPECT_EQ(drawn.pixels, expected.pixels) << "zoom " << zoom;
    }
}

// A renderer whose viewport the caller sets measures texel steps in that viewport, not in the extent
// it was made for: made for a quarter of the target and drawing over all of it, a magnified view is
// drawn as by one made for the whole target, without the smoothing taps a quarter would ask for
// (from a zoom of about 2 on).
TEST_F(panorama_compositing_test, TexelStepsAreMeasuredInTheViewportDrawnInto) {
    auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    // The extent is 120 x 67 pixels, as 270 / 4 is cut to 67. Measured in it, one pixel would step
    // about four times as many texels as it does in the whole target.
    const my_vulkan::rendering_output_config_t quarter{
        &device(), {panorama_width / 4, panorama_height / 4}, drawer.render_pass(), 0, true};
    video_texture_renderer_t dynamic{quarter, modules, compositing_t::additive};
    for (const float zoom : {1.6f, 2.5f, 4.0f}) {
        transform.view_state().scale = zoom;
        // The picture is copied out before the next frame draws over the same target.
        const auto expected = composite(transform, frames);
        drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
            // The viewport covers the whole target, four times the extent in each direction that
            // this renderer was made for.
            const VkViewport viewport{0, 0, float(panorama_width), float(panorama_height), 0, 1};
            const VkRect2D scissor{{0, 0}, {panorama_width, panorama_height}};
            scope.scope.set_viewport(std::span(&viewport, 1));
            scope.scope.set_scissor(std::span(&scissor, 1));
            dynamic.begin_phase({0, scope.index});
            const korvane::vulkan::compositing_options_t o;
            korvane::vulkan::render_textures(
                frames, {}, transform, o.clip_top_cylindrical, o.clip_bottom_cylindrical, o.fade, o.feather,
                o.do_crossfade, o.do_smooth, o.no_clip, dynamic, scope.scope, std::nullopt, o.solo_camera);
        });
        const auto drawn = target.read_bgra(true);
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(drawn->pixels == expected.pixels) << "zoom " << zoom;
    }
}

// The first draw builds its own two pipelines (the region's interior and its border) and the other
// modes and smoothings of its frame layout and mask ahead: switching to them later builds nothing
// in a draw.
TEST_F(panorama_compositing_test, ModeAndSmoothingSwitchesFindTheirPipelinesBuilt) {
    video_texture_renderer_t building_ahead{output, modules, compositing_t::additive,
                                            video_texture_renderer_t::shading_t::mesh,
                                            video_texture_renderer_t::ahead_t::always};
    auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    // Neither this draw nor the later ones use a mask, so they stay within the frame layout and
    // mask that the first draw builds ahead for.
    composite_with(building_ahead, transform, frames, {}, {}, panorama_test::calibration(0, 2));
    EXPECT_EQ(building_ahead.variants_built_in_draws(), 2u);
    // This comes before the switches, so that the loop tests finished pipelines instead of racing
    // with their building.
    building_ahead.finish_building_ahead();
    // Seven modes at two zooms make 14 draws. With smoothing asked for, the zoom decides whether
    // the taps are used, so both kinds of pipeline come up in each mode.
    for (int mode = 0; mode <= 6; ++mode)
        for (const float zoom : {0.9f, 1.6f}) {
            transform.view_state().scale = zoom;
            korvane::vulkan::compositing_options_t options;
            options.do_smooth = true;
            composite_with(building_ahead, transform, frames, options, {},
                           panorama_test::calibration(mode, 2));
        }
    // The count is still that of the first draw, so none of the 14 had to build a pipeline itself.
    EXPECT_EQ(building_ahead.variants_built_in_draws(), 2u);
}

// On the CPU a draw builds only what it needs.
TEST_F(panorama_compositing_test, OnTheCpuADrawBuildsOnlyItsOwnPipelines) {
    auto transform = panorama_test::panorama(2, {panorama_width, panorama_height});
    const std::vector<korvane::vulkan::color_texture_t> frames{frame_of(scene(0)), frame_of(scene(1))};
    composite_with(renderer, transform, frames, {}, {}, panorama_test::calibration(0, 2));
    // Work that was queued ahead would be finished here, and the next draw would then find its
    // pipelines ready.
    renderer.finish_building_ahead();
    EXPECT_EQ(renderer.variants_built_in_draws(), 2u);
    composite_with(renderer, transform, frames, {}, {}, panorama_test::calibration(1, 2));
    // Mode 1 had to build its own interior and border pipelines, 2 + 2 = 4. A count of 2 would
    // mean that they had been built ahead.
    EXPECT_EQ(renderer.variants_built_in_draws(), 4u);
}

} // namespace
