#pragma once

// The drawing back end of one player view: one render slot per target, and per frame one pass
// into every enabled slot (the overlay-texture pass or the plain pass), compositing the camera
// textures, the background fill and the shapes.

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/pipeline.hpp"
#include "my_vulkan/sync.hpp"
#include "renderer/font/distance_field_font.hpp"
#include "renderer/player_view_shapes.hpp"
#include "renderer/view_content.hpp"
#include "renderer/vulkan/renderers/background_fill_renderer.hpp"
#include "renderer/vulkan/renderers/ballistic_arrow_renderer.hpp"
#include "renderer/vulkan/renderers/blur_compose_renderer.hpp"
#include "renderer/vulkan/renderers/flat_shape_renderers.hpp"
#include "renderer/vulkan/renderers/lens_distortion_renderer.hpp"
#include "renderer/vulkan/renderers/textured_renderers.hpp"
#include "renderer/vulkan/renderers/video_texture_renderer.hpp"
#include "transforms/player_view_transform.hpp"
#include "videotools/scrubber/frames/render_context.hpp"

namespace korvane {

class view_backend_vulkan_t {
public:
    using drawing_options_t = view_drawing_options_t;
    using texture_info_t = generic_color_texture_info_t<VkDescriptorImageInfo>;
    using content_t = view_content_t<texture_info_t>;
    using overlay_texture_t = content_t::overlay_texture_t;

    enum class layer_t : int { field = 0, other = 1, window = 2 };
    // Whether a pass of the class takes shapes in the system, or a sketch under its own matrix.
    static bool in_layer(coordinates::coordinate_system_t system, layer_t layer);
    static bool in_layer(const shapes::sketch_data_t::transform_t& transform, layer_t layer);

    // What an image shape's buffer holds: its texture, and a token that every frame sampling the
    // texture holds until its target lets the frame go, so that a pending frame is never
    // uploaded into.
    struct image_texture_t {
        std::shared_ptr<my_vulkan::helpers::texture_image_t> texture;
        std::shared_ptr<const bool> frames = std::make_shared<const bool>(true);
        bool sampled_by_a_frame() const { return frames.use_count() > 1; }
    };
    // What a cut-out's buffer holds: the cut-out and its silhouette.
    using blob_textures_t = std::pair<std::shared_ptr<my_vulkan::helpers::texture_image_t>,
                                      std::shared_ptr<my_vulkan::helpers::texture_image_t>>;
    // The silhouette: white where the cut-out's alpha is.
    static shapes::BlobData::image_t silhouette(const shapes::BlobData::image_t& cut_out);

    // Shader modules of the renderers and the one font, shared by every slot and backend on the
    // device.
    struct shared_resource_t {
        explicit shared_resource_t(my_vulkan::device_t& device);

        my_vulkan::basic_renderer_shader_modules_t video_texture;
        my_vulkan::basic_renderer_shader_modules_t background_fill;
        my_vulkan::basic_renderer_shader_modules_t polyline;
        my_vulkan::basic_renderer_shader_modules_t arrow;
        my_vulkan::basic_renderer_shader_modules_t player_marker;
        my_vulkan::basic_renderer_shader_modules_t circle;
        my_vulkan::basic_renderer_shader_modules_t box;
        my_vulkan::basic_renderer_shader_modules_t rectangle;
        my_vulkan::basic_renderer_shader_modules_t polygon;
        my_vulkan::basic_renderer_shader_modules_t df_font;
        my_vulkan::basic_renderer_shader_modules_t ballistic_arrow;
        my_vulkan::basic_renderer_shader_modules_t image;
        my_vulkan::basic_renderer_shader_modules_t lens_distortion;
        my_vulkan::basic_renderer_shader_modules_t blur_compose;
        std::shared_ptr<const DistanceFieldFont> font;
    };

    // The renderers that draw one scene into one render pass and subpass.
    struct scene_shaders_t {
        scene_shaders_t(const my_vulkan::rendering_output_config_t& output,
                        const shared_resource_t& resources);
        scene_shaders_t(scene_shaders_t&&) = default;

        void begin_phase(my_vulkan::basic_renderer_phase_t phase);
        // Draw resource sets held by all renderers of the set.
        std::size_t buffer_count() const;

        std::unique_ptr<vulkan::video_texture_renderer_t> compositing_1;
        std::unique_ptr<vulkan::video_texture_renderer_t> compositing_0;
        std::unique_ptr<vulkan::video_texture_renderer_t> compositing_2;
        std::unique_ptr<vulkan::background_fill_renderer_t> background_fill;
        std::unique_ptr<vulkan::df_font_renderer_t> text;
        std::unique_ptr<vulkan::polyline_renderer_t> polyline;
        std::unique_ptr<vulkan::arrow_renderer_t> arrow;
        std::unique_ptr<vulkan::player_marker_renderer_t> player_marker;
        std::unique_ptr<vulkan::circle_renderer_t> circle;
        std::unique_ptr<vulkan::box_renderer_t> box;
        std::unique_ptr<vulkan::ballistic_arrow_renderer_t> ballistic_arrow;
        std::unique_ptr<vulkan::rectangle_renderer_t> rectangle;
        std::unique_ptr<vulkan::polygon_renderer_t> polygon;
        std::unique_ptr<vulkan::image_renderer_t> image;
        std::shared_ptr<const DistanceFieldFont> font;

    private:
        template <class F> void for_each_shape_renderer(F&& f) const {
            f(*text), f(*polyline), f(*arrow), f(*player_marker), f(*circle), f(*box), f(*ballistic_arrow),
                f(*rectangle), f(*polygon), f(*image);
        }
    };

    struct aux_buffer_t {
        aux_buffer_t(my_vulkan::device_t& device, VkFormat format, VkExtent2D extent, VkImageUsageFlags usage,
                     VkImageAspectFlags aspect);

        VkExtent2D extent{};
        my_vulkan::image_t image;
        my_vulkan::image_view_t view;
        // Bilinear, without anisotropy: the lens filters its own footprint over this single-level
        // buffer, and anisotropic taps over it cost the software driver more than the scene.
        my_vulkan::texture_sampler_t sampler;
    };

    struct slot_t {
        struct render_scope_t {
            scene_shaders_t* shaders = nullptr;
            my_vulkan::command_buffer_t::scope_t* scope = nullptr;
            VkExtent2D extent{};
            VkRect2D rect{};
            my_vulkan::sync_point_refs_t sync_point_refs;
            // The slot's list of what the pass's textures refer to, handed to the target at the end.
            my_vulkan::helpers::render_target_t::owners_t* owners = nullptr;

            void keep(const texture_info_t& texture) const {
                if (texture.keep_alive)
                    owners->push_back(texture.keep_alive);
            }
        };

        // A blurred frame between its subpasses: the sub-frame being drawn and those still to come.
        struct motion_blur_render_scope_t : render_scope_t {
            VkRect2D slot_rect{};
            std::size_t remaining = 0;
            float time = 0;
            uint32_t subpass = 0; // the one being recorded
        };

        // A lens frame while its scene is drawn undistorted into the slot's lens buffer.
        struct lens_render_scope_t {
            my_vulkan::command_buffer_t::scope_t* lens_commands = nullptr;
            my_vulkan::command_buffer_t::scope_t* target_commands = nullptr;
            render_scope_t scene_scope;
            VkExtent2D target_extent{};
            VkRect2D slot_rect{};
            VkSemaphore semaphore = VK_NULL_HANDLE;
            std::size_t index = 0;
        };

        slot_t(const vulkan::render_context_t& context, VkExtent2D viewport_extent,
               std::shared_ptr<shared_resource_t> resources, my_vulkan::helpers::render_target_t target);
        ~slot_t();
        slot_t(const slot_t&) = delete;
        slot_t& operator=(const slot_t&) = delete;

        // Opens the target and the main render pass. A failure after the target opened closes
        // the target's frame before it leaves.
        render_scope_t begin_plain(VkRect2D rect, uint64_t pass);
        // Ends the render pass and submits through the target with the scope's sync points; the
        // target keeps the owners until the frame's fence.
        void end(const render_scope_t& scope);
        // Closes a frame that failed while the render pass was open, adding no sync points but,
        // with `keep_waits`, the scope's waits (a submitted lens pass signalled one the frame
        // must consume); what was recorded is still submitted, so the owners go to the target
        // all the same.
        void abandon(const render_scope_t& scope, bool keep_waits = false) noexcept;

        // Opens the target and the blur pass at its first sub-frame's scene subpass. A failure
        // after the target opened closes the target's frame before it leaves.
        motion_blur_render_scope_t begin_motion_blur(VkRect2D rect);
        // Composes the sub-frame drawn, then opens the next one or, after the last, submits.
        void end_pass(motion_blur_render_scope_t& scope);
        // Closes a blurred frame that failed before its last sub-frame was composed.
        void abandon_motion_blur(motion_blur_render_scope_t& scope) noexcept;

        // Opens the target and its render pass, and the lens buffer's pass over the area of it.
        // A failure after the target opened closes the target's frame before it leaves.
        lens_render_scope_t begin_lens(VkExtent2D area, VkRect2D rect, VkExtent2D buffer_extent);
        // Submits the offscreen pass; the target's scope waits on it.
        render_scope_t end_lens(lens_render_scope_t& scope);
        // Closes a lens frame that failed before its offscreen pass was submitted.
        void abandon_lens(lens_render_scope_t& scope) noexcept;
        // Fills the target's rectangle with the lens buffer seen through the lens.
        void draw_lens(render_scope_t& scope, const ZoomLens& lens, glm::vec2 relative_texture_size,
                       bool do_smooth);

        // Cached framebuffers checked against the opened image, the main render pass begun over
        // the whole target, cleared.
        void begin_main_pass(my_vulkan::helpers::render_scope_t& opened);
        void use_depth_buffer(std::optional<aux_buffer_t>& buffer, VkExtent2D extent);
        void use_color_buffer(std::optional<aux_buffer_t>& buffer, VkExtent2D extent);
        void use_framebuffer(std::optional<my_vulkan::framebuffer_t>& framebuffer, VkExtent2D extent,
                             const std::vector<VkImageView>& views, VkRenderPass render_pass);

        my_vulkan::helpers::render_target_t target;
        vulkan::render_context_t render_context;
        VkFormat depth_format = VK_FORMAT_UNDEFINED;
        std::shared_ptr<shared_resource_t> shader_resources;
        my_vulkan::command_pool_t command_pool;
        my_vulkan::render_pass_t render_pass;
        scene_shaders_t shaders;
        std::vector<std::optional<my_vulkan::framebuffer_t>> framebuffers;
        // The target image each framebuffer was made for.
        std::vector<VkImageView> framebuffer_views;
        std::optional<aux_buffer_t> depth_buffer;
        // The blur pass: built on the slot's first blurred frame, again after the target's
        // images were rebuilt.
        std::optional<my_vulkan::render_pass_t> blur_render_pass;
        std::vector<std::unique_ptr<scene_shaders_t>> blur_shaders;
        std::vector<std::unique_ptr<vulkan::blur_compose_renderer_t>> blur_composers;
        std::optional<aux_buffer_t> blur_color_buffer;
        std::vector<std::optional<my_vulkan::framebuffer_t>> blur_framebuffers;
        std::vector<VkImageView> blur_framebuffer_views;
        // The lens pass: built on the slot's first lens frame and kept.
        std::optional<my_vulkan::render_pass_t> lens_render_pass;
        std::unique_ptr<scene_shaders_t> lens_shaders;
        std::optional<aux_buffer_t> lens_color_buffer;
        std::optional<aux_buffer_t> lens_depth_buffer;
        std::optional<my_vulkan::framebuffer_t> lens_framebuffer;
        std::unique_ptr<vulkan::lens_distortion_renderer_t> lens_renderer;
        // Per target image; an image's lens commands are recorded again once its fence signals.
        std::vector<std::optional<my_vulkan::command_buffer_t>> lens_command_buffers;
        std::vector<std::optional<my_vulkan::semaphore_t>> lens_semaphores;
        std::vector<std::optional<my_vulkan::fence_t>> lens_fences;
        std::optional<my_vulkan::command_buffer_t::scope_t> lens_recording;
        // Reused frame after frame: the target swaps in an idle list of its own for it.
        my_vulkan::helpers::render_target_t::owners_t owners;
    };
    using render_scope_t = slot_t::render_scope_t;

    class target_reference_t {
    public:
        target_reference_t(view_backend_vulkan_t* backend, std::size_t id) : _backend(backend), _id(id) {}
        // Throws std::out_of_range once the slot is gone.
        my_vulkan::helpers::render_target_t* operator->() const;
        std::size_t id() const { return _id; }

    private:
        view_backend_vulkan_t* _backend;
        std::size_t _id;
    };

    // Which pass a slot gets for a frame; the first that applies wins.
    enum class pass_t { overlay_texture, lens_distorted, motion_blurred, plain };
    static pass_t choose_pass(const drawing_options_t& options, const content_t& content,
                              const Coordinates::PlayerViewTransform::view_state_t& state);

    // The compositing renderer and the render_textures arguments the options give.
    struct texture_choice_t {
        vulkan::video_texture_renderer_t::compositing_t compositing;
        float feather = 0;
        bool do_crossfade = false;
        bool no_clip = false;
    };
    static texture_choice_t choose_textures(const drawing_options_t& options);

    // The motion-blur render pass of that many sub-frames: the target (0), depth (1) and the
    // sub-frame colour (2); a scene and a compose subpass per sub-frame.
    static constexpr std::size_t blur_sub_frames = 10;
    struct motion_blur_pass_t {
        std::vector<VkAttachmentDescription> attachments;
        struct subpass_t {
            std::vector<VkAttachmentReference> inputs;
            std::vector<VkAttachmentReference> colours;
            std::optional<VkAttachmentReference> depth;
            std::vector<uint32_t> preserved;
        };
        std::vector<subpass_t> subpasses;
        std::vector<VkSubpassDependency> dependencies;
    };
    static motion_blur_pass_t motion_blur_pass(std::size_t sub_frames, VkFormat colour_format,
                                               VkFormat depth_format, VkImageLayout final_layout);
    static my_vulkan::render_pass_t make_motion_blur_render_pass(VkDevice device,
                                                                 const motion_blur_pass_t& pass);

    // The one-camera view an overlay texture is drawn through: 1000 pixels high.
    static Coordinates::PlayerViewTransform overlay_transform(float aspect_ratio, VkExtent2D extent);

    view_backend_vulkan_t(Coordinates::PlayerViewTransform transform, vulkan::render_context_t render_context,
                          std::shared_ptr<shared_resource_t> shared_resources);
    ~view_backend_vulkan_t();
    view_backend_vulkan_t(const view_backend_vulkan_t&) = delete;
    view_backend_vulkan_t& operator=(const view_backend_vulkan_t&) = delete;

    target_reference_t add_target(my_vulkan::helpers::render_target_t target);
    my_vulkan::helpers::render_target_t remove_target(target_reference_t reference);
    void enable_targets();
    void disable_targets();
    void reinit();

    void draw(const drawing_options_t& options, Coordinates::PlayerViewTransform transform,
              const content_t& content, const player_view_shapes_t& shapes);

    VkRect2D target_rect() const;
    static void prepare_viewport(my_vulkan::command_buffer_t::scope_t& scope, VkRect2D rect,
                                 VkExtent2D extent);

    void draw_plain(const drawing_options_t& options, const content_t& content,
                    const player_view_shapes_t& shapes, slot_t& slot, VkRect2D rect);
    void draw_motion_blurred(const drawing_options_t& options, const content_t& content,
                             const player_view_shapes_t& shapes, slot_t& slot, VkRect2D rect);
    void draw_lens_distorted(const drawing_options_t& options, const content_t& content,
                             const player_view_shapes_t& shapes, slot_t& slot, VkRect2D rect);
    // The lens buffer of slots that build theirs from now on; smaller ones lose detail.
    void set_lens_buffer_extent(VkExtent2D extent) { _lens_buffer_extent = extent; }
    void draw_scene(render_scope_t& scope, const drawing_options_t& options, const content_t& content,
                    const player_view_shapes_t& shapes);
    void draw_textures(render_scope_t& scope, const drawing_options_t& options, const content_t& content);
    void draw_overlays(render_scope_t scope, const content_t& content, const player_view_shapes_t& shapes);
    void draw_overlay_texture(overlay_texture_t overlay, slot_t& slot, VkRect2D rect);
    void draw_overlay_texture(overlay_texture_t overlay, render_scope_t& scope);
    void draw_shapes(render_scope_t& scope, const drawing_options_t& options, const content_t& content,
                     const player_view_shapes_t& shapes, VkRect2D content_rect);

    // The kinds of one layer.
    void draw_rectangles(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                         layer_t layer_class);
    void draw_circles(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_arrows(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_player_markers(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                             const drawing_options_t& options, const content_t& content);
    void draw_polygons(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                       const drawing_options_t& options, const content_t& content);
    void draw_connected_lines(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                              const drawing_options_t& options, const content_t& content);
    void draw_sketches(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                       layer_t layer_class);
    void draw_curves(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_tracked_item_markers(render_scope_t& scope, const drawing_options_t& options,
                                   const content_t& content);
    void draw_blobs(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_ballistic_arrows(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer,
                               VkRect2D rect);
    void draw_labels(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_text(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    void draw_images(render_scope_t& scope, const player_view_shapes_t& shapes, std::int32_t layer);
    // A text in a darkened box pointing at its anchor; the pointer shrinks to the box with scale.
    void draw_label(render_scope_t& scope, const shapes::Label& label, float scale);
    // A length flat on the field beside the line from a to b.
    void draw_distance_line_label(render_scope_t& scope, const std::string& text, coordinates::Field a,
                                  coordinates::Field b);
    static void clear_depth(my_vulkan::command_buffer_t::scope_t& scope, VkRect2D rect);

    const Coordinates::PlayerViewTransform& transform() const { return _transform; }
    my_vulkan::device_t& device() const { return _device; }
    // The slot under an id; throws std::out_of_range without one.
    slot_t& slot(std::size_t id);
    std::size_t slot_count() const { return _slots.size(); }

    // Before a frame's passes: the textures of changed images and of new cut-outs.
    void upload_images(const player_view_shapes_t& shapes);
    void upload_blob_images(const player_view_shapes_t& shapes);

private:
    std::shared_ptr<my_vulkan::helpers::texture_image_t> make_texture(const cv::Mat_<cv::Vec4b>& picture);
    // Empty for a picture without pixels.
    std::any make_blob_textures(const shapes::BlobData::image_t& image);
    void draw_marker(render_scope_t& scope, const shapes::PlayerMarkerData& marker, float size, float phase,
                     float cutout, float fourth);
    void draw_tracked_item_label(render_scope_t& scope, const tracked_item_render_info_t& item,
                                 const drawing_options_t& options);
    void draw_sketch(render_scope_t& scope, const shapes::sketch_data_t& sketch);
    void wait_for_frames(slot_t& slot);

    Coordinates::PlayerViewTransform _transform;
    vulkan::render_context_t _render_context;
    my_vulkan::device_t& _device;
    my_vulkan::command_pool_t _transfer_pool;
    std::vector<std::shared_ptr<my_vulkan::helpers::texture_image_t>> _extra_textures;
    VkExtent2D _viewport_extent{};
    std::shared_ptr<shared_resource_t> _shared_resources;
    std::map<std::size_t, std::unique_ptr<slot_t>> _slots;
    std::size_t _next_slot_id = 0;
    // The lines between tracked players, kept while their ends stay put so that a steady frame
    // uploads none; those no pass of a frame drew go after it.
    struct connection_t {
        glm::vec2 from{0.0f};
        glm::vec2 to{0.0f};
        shapes::Polyline line;
        bool drawn = false;
    };
    std::vector<connection_t> _connections;
    VkExtent2D _lens_buffer_extent = vulkan::lens_buffer_extent;
};

} // namespace korvane
