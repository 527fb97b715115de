#pragma once

// Composites the video of all cameras of a view into the frame being recorded: one draw of the
// video texture renderer per camera stream fragment, with the camera's lens, clip surfaces, mask
// and colour calibration in its uniforms; the renderer's blending merges the cameras.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "schemas/color_calibration.hpp"
#include "transforms/player_view_transform.hpp"

namespace korvane::vulkan {

// The camera's normalised image scaled about the lens centre by max(1.5 x scaling, 1), as a strip.
std::array<glm::vec2, 4> camera_quad(float lens_scaling, glm::vec2 lens_centre);

// Layout rows from the last to the first, or cameras 0 to n - 1 without a layout.
std::vector<std::size_t> camera_order(const Coordinates::PlayerViewTransform& transform);

// The correction mode a calibration's "algorithm" or "colorspace" names; 0 for none.
int32_t color_correction_mode(const schemas::color_calibration_t& calibration);

// tan(top) and tan(bottom) of the cylindrical bounds, given in degrees.
glm::vec2 cylindrical_clip_bounds(const Coordinates::PlayerViewTransform::clip_bounds_t& bounds);

struct compositing_options_t {
    bool clip_top_cylindrical = true;
    bool clip_bottom_cylindrical = true;
    float fade = 1;
    float feather = 0;
    bool do_crossfade = true;
    bool do_smooth = true;
    bool no_clip = false;
    std::optional<std::size_t> solo_camera;
};

// One draw as planned; the references hold until the callback returns.
struct texture_draw_t {
    std::size_t camera = 0;
    std::size_t stream = 0;
    std::span<const glm::vec2> quad;
    const video_texture_vertex_uniforms_t& vertex;
    video_texture_fragment_uniforms_t& fragment;
    std::optional<VkDescriptorImageInfo> mask;
};

// What a plan left out or drew uncorrected, for the caller to report.
struct compositing_notices_t {
    bool missing_stream = false;            // a fragment's stream has no texture: skipped
    bool missing_lookups = false;           // lookup mode without tables: uncorrected
    bool missing_calibration_entry = false; // no alphas, betas or tables for a camera: uncorrected
};

// The draws of one frame in order, without a GPU: what render_textures records.
compositing_notices_t plan_texture_draws(std::size_t texture_count,
                                         std::span<const VkDescriptorImageInfo> masks,
                                         const Coordinates::PlayerViewTransform& transform,
                                         const compositing_options_t& options,
                                         const std::optional<schemas::color_calibration_t>& color_calibration,
                                         const std::function<void(const texture_draw_t&)>& draw);

// Draws every frame through references: nothing of the frame list or the calibration is copied.
void render_textures(const std::vector<color_texture_t>& textures,
                     const std::vector<VkDescriptorImageInfo>& masks,
                     const Coordinates::PlayerViewTransform& transform, bool clip_top_cylindrical,
                     bool clip_bottom_cylindrical, float fade, float feather, bool do_crossfade,
                     bool do_smooth, bool no_clip, video_texture_renderer_t& renderer,
                     my_vulkan::command_buffer_t::scope_t& scope,
                     const std::optional<schemas::color_calibration_t>& color_calibration,
                     std::optional<std::size_t> solo_camera);

} // namespace korvane::vulkan
