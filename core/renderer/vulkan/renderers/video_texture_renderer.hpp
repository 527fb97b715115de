#pragma once

// The pipeline that puts camera video on the screen: one draw per camera stream fragment, a quad in
// the camera's rectified texture space, the frame's planes as textures and an optional mask.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/image.hpp"
#include "renderer/vulkan/renderers/basic_renderer.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane::vulkan {

class colour_tables_t;

using color_texture_t = generic_color_texture_info_t<VkDescriptorImageInfo>;

struct video_texture_vertex_uniforms_t {
    glm::mat4 modelview{1.0f};
};

struct video_texture_fragment_uniforms_t {
    bool is_bt709 = false;
    bool is_fullrangecolor = false;
    bool do_crossfade = false;
    bool do_clip = false;
    bool do_smooth = false;
    bool clip_top_cylindrical = false;
    bool clip_bottom_cylindrical = false;
    bool log_distort = false;
    bool use_mask = false;
    int32_t video_texture_mode = 0; // 0 RGB, 1 luma + interleaved chroma, 2 three planes
    glm::vec2 cylindrical_clip_bounds{0.0f};
    glm::vec4 texture_clip_rect{0.0f};
    glm::vec3 color_correction_alpha{0.0f};
    glm::vec3 color_correction_beta{0.0f};
    int32_t color_correction_mode = 0;
    glm::vec4 left_clip_plane{0.0f};
    glm::mat3 left_clip_plane_Q{1.0f};
    float left_clip_plane_s = 0;
    glm::vec4 right_clip_plane{0.0f};
    glm::mat3 right_clip_plane_Q{1.0f};
    float right_clip_plane_s = 0;
    glm::vec4 top_clip_plane{0.0f};
    glm::mat3 top_clip_plane_Q{1.0f};
    float top_clip_plane_s = 0;
    glm::vec4 bottom_clip_plane{0.0f};
    glm::mat3 bottom_clip_plane_Q{1.0f};
    float bottom_clip_plane_s = 0;
    glm::vec2 lens_center{0.0f};
    glm::vec4 lens_distortion{0.0f};
    float lens_aspect = 0;
    // Radial scale of the polynomial lens; the logarithmic one has none.
    float lens_scale = 1;
    glm::mat3 texture_post_transform{1.0f};
    glm::mat3 mask_post_transform{1.0f};
    float fade = 0;
    float feather = 0;
    glm::mat3 clip_transform{1.0f};
    // The lookup mode's entries reach the shaders as a table texture, not through the block.
    std::array<float, 256> r_lookup{};
    std::array<float, 256> g_lookup{};
    std::array<float, 256> b_lookup{};
};

void write_std140(my_vulkan::std140_writer_t& out, const video_texture_vertex_uniforms_t& uniforms);
void write_std140(my_vulkan::std140_writer_t& out, const video_texture_fragment_uniforms_t& uniforms);

class video_texture_renderer_t
    : public my_vulkan::basic_renderer_t<video_texture_vertex_uniforms_t, video_texture_fragment_uniforms_t,
                                         glm::vec2, 5, 0> {
public:
    enum class compositing_t : int32_t {
        opaque = 0,   // depth-tested, nearest fragment wins
        additive = 1, // overlapping contributions add up
        alpha = 2,    // straight alpha over what is drawn
    };

    // Conditions the compositing reports once per renderer rather than every frame.
    enum class notice_t : std::size_t {
        missing_stream = 0,
        missing_lookups,
        missing_calibration_entry,
        count
    };

    // Where the clip surfaces are evaluated, and whether a pipeline fixes what a draw uses.
    enum class shading_t {
        // Clip weights' ramps per vertex of a fine mesh, interpolated; a pipeline per frame layout,
        // correction mode, smoothing, mask and lens kind. Cells wholly inside the stream's region
        // take the lens from their vertices; those along its border evaluate it per fragment, so
        // that they discard what the reference discards. A draw on which no pixel of the output
        // steps more than a texel of its main texture is not smoothed beyond its bilinear tap.
        // Cells wholly outside the stream's region, and when blending those wholly of weight zero,
        // are culled where the device has cull distances. The log modes' curves and the Lab mode's
        // colours are looked up in a table made when the calibration changes. Mode 6 is drawn per
        // fragment: it is so steep in places that rounding differences of the interpolation, and
        // of any table of it, show; its pipelines fix what the mesh's fix but the lens's
        // interpolation, and weigh the smoothing taps by the centre's clip weight.
        mesh,
        per_fragment, // everything at every fragment and smoothing tap: the reference
    };

    // Whether the first draw of a kind builds the other modes and smoothings of that kind on
    // another thread. A device that runs on the CPU would build them on the cores that draw the
    // frames, at a cost far above the one pause per switch it saves.
    enum class ahead_t {
        off_the_cpu,
        always,
    };

    static my_vulkan::basic_renderer_shader_modules_t load_shaders(VkDevice device,
                                                                   shading_t shading = shading_t::mesh);

    video_texture_renderer_t(const my_vulkan::rendering_output_config_t& output,
                             const my_vulkan::basic_renderer_shader_modules_t& modules,
                             compositing_t compositing, shading_t shading = shading_t::mesh,
                             ahead_t ahead = ahead_t::off_the_cpu);
    // Stops building variants ahead and waits for the one being built.
    ~video_texture_renderer_t();

    // Sets `video_texture_mode`, `is_bt709` and `is_fullrangecolor` of the block from the texture.
    // Without a mask binding 5 holds a white texel (use_mask should then be false); binding 6 holds
    // the calibration's table where the mode has one, else the same texel. Mesh shading
    // samples bilinearly, without anisotropy. With mesh
    // shading a quad (four vertices) is drawn as a mesh over it, kept while the quad and the lens
    // stay the same. `viewport` is the size of the viewport the caller set, which a renderer with a
    // dynamic viewport draws into (its texel steps are measured there); a fixed one draws into its
    // extent. `viewport_origin` is that viewport's top left in the target: a draw that narrows the
    // scissor sets it back to the viewport.
    void draw(std::span<const glm::vec2> vertices, const color_texture_t& texture,
              my_vulkan::command_buffer_t::scope_t& scope, VkExtent2D viewport,
              const video_texture_vertex_uniforms_t& vertex, video_texture_fragment_uniforms_t& fragment,
              std::optional<VkDescriptorImageInfo> mask, VkOffset2D viewport_origin = {0, 0});

    compositing_t compositing() const { return _compositing; }
    shading_t shading() const { return _shading; }
    // True the first time only.
    bool first_notice(notice_t notice);
    // Meshes made so far; a frame that repeats the last one's draws makes none.
    std::size_t meshes_made() const { return _meshes_made; }
    // Pipelines a draw had to build itself, not found built or being built ahead.
    std::size_t variants_built_in_draws() const { return _variants_built_in_draws; }
    // Times a mesh's texel step in the view was measured; frames of an unchanged view measure none.
    std::size_t texel_steps_measured() const { return _texel_steps_measured; }
    // Waits for the variants being built ahead.
    void finish_building_ahead();
    // Colour tables made so far; frames of an unchanged calibration make none.
    std::size_t colour_tables_made() const;

private:
    struct mesh_t {
        std::array<glm::vec2, 4> quad{};
        glm::vec4 lens{0.0f}; // centre, aspect, scale
        glm::vec4 distortion{0.0f};
        bool log_distort = false;
        glm::mat3 post_transform{1.0f};
        glm::vec4 region{0.0f};
        std::shared_ptr<my_vulkan::buffer_t> vertices;
        // The strips of the cells wholly inside the stream's region and of the rest.
        my_vulkan::index_range_t interior;
        my_vulkan::index_range_t border;
        // The largest texel steps of the latest views drawn, and what each was measured for: the
        // cameras sharing a mesh each see it through their own view.
        struct texel_step_t {
            glm::mat4 modelview{1.0f};
            VkExtent2D target{};
            std::array<uint32_t, 2> texels{};
            glm::vec4 region{0.0f};
            float largest = 0;
        };
        std::vector<texel_step_t> steps;
    };

    // A point of the grid over a quad that bounds what the quad's camera reaches on the target.
    struct reach_point_t {
        glm::vec2 at{0.0f};
        bool in_front = false;
        bool contributes = false;
    };

    // A mesh pipeline with the frame layout, correction mode, smoothing, mask and lens kind fixed, or the
    // per-fragment one.
    struct variant_t {
        uint32_t key = 0;
        std::unique_ptr<my_vulkan::graphics_pipeline_t> pipeline;
    };

    mesh_t& mesh_for(std::span<const glm::vec2> quad, const video_texture_fragment_uniforms_t& fragment);
    // The mesh's largest texel step in the view, measured again only when the view, the target, the
    // texture's size or the stream's region changed.
    float texel_step(mesh_t& mesh, const glm::mat4& modelview, VkExtent2D target,
                     std::array<uint32_t, 2> texels, const video_texture_fragment_uniforms_t& fragment);
    std::unique_ptr<my_vulkan::graphics_pipeline_t> build_variant(uint32_t key) const;
    const my_vulkan::graphics_pipeline_t& pipeline_for(uint32_t key);
    // The target's pixels (from the viewport's corner) the quad's points within the stream's region
    // and with some clip weight may cover; nothing where that cannot be bounded.
    std::optional<VkRect2D> contributing_pixels(std::span<const glm::vec2> quad, const glm::mat4& modelview,
                                                VkExtent2D target,
                                                const video_texture_fragment_uniforms_t& f);

    compositing_t _compositing;
    shading_t _shading;
    bool _build_ahead;
    // The latest meshes, newest last; a draw in flight holds its own through its pipeline buffer.
    std::vector<mesh_t> _meshes;
    std::size_t _meshes_made = 0;
    // The variants' shaders.
    my_vulkan::basic_renderer_shader_modules_t _mesh_modules;
    std::vector<variant_t> _variants;
    // Room for the grid over a quad, kept from draw to draw.
    std::vector<reach_point_t> _reach_points;
    // The per-fragment shading within mesh shading, for the correction mode that needs it.
    my_vulkan::basic_renderer_shader_modules_t _per_fragment_modules;
    my_vulkan::helpers::texture_image_t _white;
    // Mesh shading samples every plane and the mask through it, whatever the texture's own sampler:
    // anisotropic filtering costs the software rasteriser several taps where the footprint is about
    // a texel.
    my_vulkan::texture_sampler_t _bilinear;
    // Binding 6: the draw's colour table, or the white texel.
    std::unique_ptr<colour_tables_t> _colour_tables;
    std::array<bool, static_cast<std::size_t>(notice_t::count)> _noticed{};
    std::size_t _variants_built_in_draws = 0;
    std::size_t _texel_steps_measured = 0;
    // Variants being built on another thread and their keys; last, so that it is waited for before
    // the modules it builds from go.
    std::vector<uint32_t> _ahead_keys;
    std::atomic<bool> _stop_building{false};
    std::future<std::vector<variant_t>> _ahead;
};

} // namespace korvane::vulkan
