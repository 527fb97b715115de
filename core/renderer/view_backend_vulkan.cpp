/*
 * Renders one view, made of video textures, shapes and overlays, into the enabled targets, each of
 * which has a slot with its own passes, framebuffers and renderers. The draw method uploads
 * images, then picks one of four routes per slot: plain, motion blurred, lens distorted, or a lone
 * overlay texture. A route begins a frame on the slot, records through the render scope it gets
 * back, and then ends the scope or, after a failure, abandons it. Scopes carry the semaphores to
 * wait on and to signal, while the slot's owner list holds the textures a frame uses. Loaded
 * shaders and the font are shared between slots.
 */
#include "renderer/view_backend_vulkan.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/format.hpp>

#include "generated/resources/resources.hpp"
#include "my_vulkan/formats.hpp"
#include "renderer/texture_probe.hpp"
#include "renderer/vulkan/render_textures.hpp"
#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using compositing_t = vulkan::video_texture_renderer_t::compositing_t;

// Builds text for the trace only. A comma follows each entry, so two textures a and b read
// "textures=[a,b,]", and a null list reads the same as an empty one.
std::string probe(const view_backend_vulkan_t::content_t& content) {
    std::string textures = "textures=[";
    if (content.textures)
        for (const auto& texture : *content.textures)
            textures += korvane::probe(texture) + ",";
    textures += "]";
    return (boost::format("{content=%p; phase=%d; %s}") % static_cast<const void*>(&content) % content.phase %
            textures)
        .str();
}

std::string text_of(VkRect2D rect) {
    return (boost::format("{(%d, %d), %dx%d}") % rect.offset.x % rect.offset.y % rect.extent.width %
            rect.extent.height)
        .str();
}

// The font holds no device objects and never changes once built, so every device's resources
// share one, built on first use.
std::shared_ptr<const DistanceFieldFont> embedded_font() {
    // A function-local static is initialised under a lock, so threads that arrive together still
    // get one font. If building it throws, the next call tries again.
    static const auto font =
        std::make_shared<const DistanceFieldFont>(resources::get_nanum_gothic_regular_font_data(false));
    return font;
}

// Shared by slot and remove_target, so that an unknown id fails with the same type and text
// wherever it is looked up.
std::out_of_range no_slot() {
    return std::out_of_range("flat_map::at key not found");
}

} // namespace

// Loading needs the device alone, no render pass or extent. That is what lets one object serve the
// slots, which build their renderers from it against their own passes.
view_backend_vulkan_t::shared_resource_t::shared_resource_t(my_vulkan::device_t& device)
    : video_texture(vulkan::video_texture_renderer_t::load_shaders(device.get())),
      background_fill(vulkan::background_fill_renderer_t::load_shaders(device.get())),
      polyline(vulkan::polyline_renderer_t::load_shaders(device.get())),
      arrow(vulkan::arrow_renderer_t::load_shaders(device.get())),
      player_marker(vulkan::player_marker_renderer_t::load_shaders(device.get())),
      circle(vulkan::circle_renderer_t::load_shaders(device.get())),
      box(vulkan::box_renderer_t::load_shaders(device.get())),
      rectangle(vulkan::rectangle_renderer_t::load_shaders(device.get())),
      polygon(vulkan::polygon_renderer_t::load_shaders(device.get())),
      df_font(vulkan::df_font_renderer_t::load_shaders(device.get())),
      ballistic_arrow(vulkan::ballistic_arrow_renderer_t::load_shaders(device.get())),
      image(vulkan::image_renderer_t::load_shaders(device.get())),
      lens_distortion(vulkan::lens_distortion_renderer_t::load_shaders(device.get())),
      blur_compose(vulkan::blur_compose_renderer_t::load_shaders(device.get())), font(embedded_font()) {}

// Builds a full set of renderers bound to the one render pass and subpass named in output. A slot
// therefore needs a set for its plain pass, one per blur sub-frame and another for the lens pass.
// The three video renderers share their shaders and differ in blending: compositing_1 adds,
// compositing_0 is opaque and compositing_2 uses alpha. draw_textures chooses among them.
view_backend_vulkan_t::scene_shaders_t::scene_shaders_t(const my_vulkan::rendering_output_config_t& output,
                                                        const shared_resource_t& resources)
    : compositing_1(std::make_unique<vulkan::video_texture_renderer_t>(output, resources.video_texture,
                                                                       compositing_t::additive)),
      compositing_0(std::make_unique<vulkan::video_texture_renderer_t>(output, resources.video_texture,
                                                                       compositing_t::opaque)),
      compositing_2(std::make_unique<vulkan::video_texture_renderer_t>(output, resources.video_texture,
                                                                       compositing_t::alpha)),
      background_fill(
          std::make_unique<vulkan::background_fill_renderer_t>(output, resources.background_fill)),
      text(std::make_unique<vulkan::df_font_renderer_t>(output, resources.font, resources.df_font)),
      polyline(std::make_unique<vulkan::polyline_renderer_t>(output, resources.polyline)),
      arrow(std::make_unique<vulkan::arrow_renderer_t>(output, resources.arrow)),
      player_marker(std::make_unique<vulkan::player_marker_renderer_t>(output, resources.player_marker)),
      circle(std::make_unique<vulkan::circle_renderer_t>(output, resources.circle)),
      box(std::make_unique<vulkan::box_renderer_t>(output, resources.box)),
      ballistic_arrow(
          std::make_unique<vulkan::ballistic_arrow_renderer_t>(output, resources.ballistic_arrow)),
      rectangle(std::make_unique<vulkan::rectangle_renderer_t>(output, resources.rectangle)),
      polygon(std::make_unique<vulkan::polygon_renderer_t>(output, resources.polygon)),
      image(
          std::make_unique<vulkan::image_renderer_t>(output, my_vulkan::blending_t::alpha, resources.image)),
      font(resources.font) {}

// Four renderers are named here and the others are reached through for_each_shape_renderer.
// buffer_count uses the same split, so a renderer added outside that helper has to be added in
// both places.
void view_backend_vulkan_t::scene_shaders_t::begin_phase(my_vulkan::basic_renderer_phase_t phase) {
    compositing_1->begin_phase(phase);
    compositing_0->begin_phase(phase);
    compositing_2->begin_phase(phase);
    background_fill->begin_phase(phase);
    for_each_shape_renderer([phase](auto& renderer) { renderer.begin_phase(phase); });
}

std::size_t view_backend_vulkan_t::scene_shaders_t::buffer_count() const {
    std::size_t count = compositing_1->buffer_count() + compositing_0->buffer_count() +
                        compositing_2->buffer_count() + background_fill->buffer_count();
    for_each_shape_renderer([&count](const auto& renderer) { count += renderer.buffer_count(); });
    return count;
}

// The view is made from the image, so the image has to be declared before it: members are built in
// declaration order, whatever the order written here. The same extent is kept as a member because
// use_depth_buffer and use_color_buffer compare against it to decide whether the buffer still
// fits.
view_backend_vulkan_t::aux_buffer_t::aux_buffer_t(my_vulkan::device_t& device, VkFormat format,
                                                  VkExtent2D extent, VkImageUsageFlags usage,
                                                  VkImageAspectFlags aspect)
    : extent(extent), image(device, {extent.width, extent.height, 1}, format, usage),
      view(image.view(aspect)), sampler(device, my_vulkan::texture_sampler_t::filter_mode_t::linear, false) {}

// The parameter target is moved from by the first initialiser, so later ones read this->target.
// The chain depends on declaration order: depth_format feeds render_pass, and render_pass feeds
// shaders. A target without a colour format or final layout of its own gets the context's format
// and the layout for presenting. The per-image vectors have target.depth entries, so a frame index
// has to stay below that depth, or at() throws. Blur and lens resources start empty and are built
// by the first frame that needs them.
view_backend_vulkan_t::slot_t::slot_t(const vulkan::render_context_t& context, VkExtent2D viewport_extent,
                                      std::shared_ptr<shared_resource_t> resources,
                                      my_vulkan::helpers::render_target_t target)
    : target(std::move(target)), render_context(context),
      depth_format(my_vulkan::find_depth_format(context.device.physical_device())),
      shader_resources(std::move(resources)),
      command_pool(context.device.get(), context.device.graphics_queue()),
      render_pass(context.device.get(), this->target.color_format.value_or(context.color_format),
                  depth_format, this->target.final_layout.value_or(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR),
                  VK_ATTACHMENT_LOAD_OP_CLEAR),
      shaders({&context.device, viewport_extent, render_pass.get(), 0, true}, *shader_resources),
      framebuffers(this->target.depth), framebuffer_views(this->target.depth, VK_NULL_HANDLE),
      blur_framebuffers(this->target.depth), blur_framebuffer_views(this->target.depth, VK_NULL_HANDLE),
      lens_command_buffers(this->target.depth), lens_semaphores(this->target.depth),
      lens_fences(this->target.depth) {
    TRACE2("");
}

view_backend_vulkan_t::slot_t::~slot_t() {
    TRACE2("");
}

// Opens a frame whose commands go straight into the target's own render pass. A caller that gets a
// scope back has to finish it with end or abandon; if this throws, the frame is already closed and
// there is nothing to finish.
view_backend_vulkan_t::render_scope_t view_backend_vulkan_t::slot_t::begin_plain(VkRect2D rect,
                                                                                 uint64_t pass) {
    auto opened = target.begin(rect);
    try {
        shaders.begin_phase({pass, opened.index});
        begin_main_pass(opened);
    } catch (...) {
        // The target's frame is open: close it so that its next begin is accepted.
        target.end({}, {});
        throw;
    }
    return {&shaders, &opened.scope, opened.extent, opened.rect, {}, &owners};
}

// Starts the render pass as its last step, so a throw from anything before it leaves no pass open.
// begin_plain and begin_lens both rely on this when they clean up.
void view_backend_vulkan_t::slot_t::begin_main_pass(my_vulkan::helpers::render_scope_t& opened) {
    // Recreated images invalidate the framebuffers of all indices, not just the current one, since
    // each refers to a view of an old image.
    if (opened.recreated)
        for (auto& framebuffer : framebuffers)
            framebuffer.reset();
    auto& framebuffer = framebuffers.at(opened.index);
    // A target may draw an index into another image from frame to frame; its last frame there
    // has completed, so the old framebuffer can go.
    auto& view = framebuffer_views.at(opened.index);
    if (view != opened.image_view) {
        framebuffer.reset();
        view = opened.image_view;
    }
    // The depth buffer comes first because the framebuffer takes its view. One depth buffer serves
    // all the image indices.
    use_depth_buffer(depth_buffer, opened.extent);
    use_framebuffer(framebuffer, opened.extent, {opened.image_view, depth_buffer->view.get()},
                    render_pass.get());
    // Clear values are matched to attachments by position: colour is attachment 0 and depth
    // attachment 1, as in the view list above. Depth 1 is the far end of the range.
    std::array<VkClearValue, 2> clear{};
    clear[0].color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    clear[1].depthStencil = {1.0f, 0};
    opened.scope.begin_render_pass(render_pass.get(), framebuffer->get(), {{0, 0}, opened.extent}, clear,
                                   VK_SUBPASS_CONTENTS_INLINE);
}

// Order matters: the render pass has to be closed before the target submits, and the owners have
// to be handed over before the slot's list is cleared, or a texture could be released while the
// frame still reads it.
void view_backend_vulkan_t::slot_t::end(const render_scope_t& scope) {
    scope.scope->end_render_pass();
    if (target.keep)
        target.keep(owners);
    // A target that cannot keep them has them only until its submission.
    target.end(scope.sync_point_refs.waits, scope.sync_point_refs.signals);
    owners.clear();
}

// Closes a frame after an error so that the target can begin another. Signals are dropped. Waits
// are dropped too unless keep_waits is set, which is for a semaphore that submitted work will
// signal: a binary semaphore has to be waited on before it can be signalled again. Being noexcept,
// it logs a standard exception, so the caller can rethrow the original error.
void view_backend_vulkan_t::slot_t::abandon(const render_scope_t& scope, bool keep_waits) noexcept {
    try {
        scope.scope->end_render_pass();
        if (target.keep)
            target.keep(owners);
        target.end(keep_waits ? scope.sync_point_refs.waits
                              : my_vulkan::helpers::render_target_t::wait_list_t{},
                   {});
    } catch (const std::exception& e) {
        log_message(std::string("closing a failed frame: ") + e.what());
    }
    owners.clear();
}

// Describes, without touching the device, one render pass with two subpasses per sub-frame: 2k
// draws the scene into a scratch colour image, and 2k + 1 blends that image into the target. Three
// sub-frames give subpasses 0 to 5 and eight dependencies: one external, one within each pair, and
// two between neighbouring pairs.
view_backend_vulkan_t::motion_blur_pass_t
view_backend_vulkan_t::motion_blur_pass(std::size_t sub_frames, VkFormat colour_format, VkFormat depth_format,
                                        VkImageLayout final_layout) {
    motion_blur_pass_t pass;
    // Nothing is loaded, so the contents start undefined: prepare_viewport clears the scratch
    // colour and depth in each scene subpass, and end_pass clears the target before the first
    // compose.
    const auto attachment = [](VkFormat format, VkAttachmentStoreOp store, VkImageLayout final) {
        VkAttachmentDescription description{};
        description.format = format;
        description.samples = VK_SAMPLE_COUNT_1_BIT;
        description.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        description.storeOp = store;
        description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        description.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        description.finalLayout = final;
        return description;
    };
    // The position here is the index used by the subpasses and framebuffer: 0 is the target, 1
    // depth and 2 the scratch colour. The views given in begin_motion_blur have to keep this
    // order. Depth is not stored, as no later pass reads it.
    pass.attachments = {attachment(colour_format, VK_ATTACHMENT_STORE_OP_STORE, final_layout),
                        attachment(depth_format, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL),
                        attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_STORE_OP_STORE,
                                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL)};
    const auto dependency = [](uint32_t from, uint32_t to, VkPipelineStageFlags source_stage,
                               VkPipelineStageFlags destination_stage, VkAccessFlags source_access,
                               VkAccessFlags destination_access) {
        return VkSubpassDependency{
            from, to, source_stage, destination_stage, source_access, destination_access, 0};
    };
    constexpr auto output = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    constexpr auto fragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    constexpr auto tests =
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    constexpr auto write = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    constexpr auto read_write = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    constexpr auto input = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
    // The frame before used the same depth buffer: its tests come before this frame's.
    pass.dependencies.push_back(dependency(VK_SUBPASS_EXTERNAL, 0, output | tests, output | tests, 0,
                                           read_write | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT));
    for (uint32_t k = 0; k < sub_frames; ++k) {
        motion_blur_pass_t::subpass_t scene;
        scene.colours = {{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
        scene.depth = VkAttachmentReference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        // A scene subpass does not use the target, and Vulkan may discard an attachment that a
        // subpass neither uses nor preserves. From the second sub-frame on, the target holds the
        // blend so far, so it is preserved; before that it holds nothing.
        if (k >= 1)
            scene.preserved = {0};
        motion_blur_pass_t::subpass_t compose;
        compose.inputs = {{2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
        compose.colours = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
        pass.subpasses.push_back(std::move(scene));
        pass.subpasses.push_back(std::move(compose));
        if (k >= 1) {
            // The compose before has to finish reading the scratch image before this scene
            // overwrites it. For k = 1 this is subpass 1 to subpass 2.
            pass.dependencies.push_back(dependency(2 * k - 1, 2 * k, fragment, output, input, write));
            // Blending reads the target back, so what the last compose wrote has to be visible to
            // this one. For k = 1 this is subpass 1 to subpass 3, passing over the scene between
            // them.
            pass.dependencies.push_back(dependency(2 * k - 1, 2 * k + 1, output, output, write, read_write));
        }
        // Within a pair, the scene's colour writes have to be visible to the input attachment
        // reads of the compose that follows.
        pass.dependencies.push_back(dependency(2 * k, 2 * k + 1, output, fragment, write, input));
    }
    return pass;
}

// Turns the description into Vulkan structures that point into pass rather than copy it, so pass
// has to stay alive and unchanged until the render pass has been created.
my_vulkan::render_pass_t view_backend_vulkan_t::make_motion_blur_render_pass(VkDevice device,
                                                                             const motion_blur_pass_t& pass) {
    std::vector<VkSubpassDescription> subpasses;
    // The loop variable has to be a reference: the pointers stored below lead into the element
    // itself, and those of a per-iteration copy would dangle.
    for (const auto& subpass : pass.subpasses) {
        VkSubpassDescription description{};
        description.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        description.inputAttachmentCount = static_cast<uint32_t>(subpass.inputs.size());
        description.pInputAttachments = subpass.inputs.data();
        description.colorAttachmentCount = static_cast<uint32_t>(subpass.colours.size());
        description.pColorAttachments = subpass.colours.data();
        // Compose subpasses have no depth reference, which Vulkan expects as a null pointer.
        description.pDepthStencilAttachment = subpass.depth ? &*subpass.depth : nullptr;
        description.preserveAttachmentCount = static_cast<uint32_t>(subpass.preserved.size());
        description.pPreserveAttachments = subpass.preserved.data();
        subpasses.push_back(description);
    }
    VkRenderPassCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    create.attachmentCount = static_cast<uint32_t>(pass.attachments.size());
    create.pAttachments = pass.attachments.data();
    create.subpassCount = static_cast<uint32_t>(subpasses.size());
    create.pSubpasses = subpasses.data();
    create.dependencyCount = static_cast<uint32_t>(pass.dependencies.size());
    create.pDependencies = pass.dependencies.data();
    return my_vulkan::render_pass_t(device, create);
}

// Opens a frame for the blurred route and leaves it in subpass 0, ready for the first scene. The
// blur pass, its renderers and its composers are built on first use and kept until the target's
// images are recreated. As in begin_plain, a throw leaves the frame closed.
view_backend_vulkan_t::slot_t::motion_blur_render_scope_t
view_backend_vulkan_t::slot_t::begin_motion_blur(VkRect2D rect) {
    auto opened = target.begin(rect);
    try {
        auto& device = render_context.device;
        // The plain framebuffers go as well, since they refer to the same target's images. The
        // renderers and composers were built against the old blur pass and its extent, so they are
        // dropped together with it and rebuilt below.
        if (opened.recreated) {
            for (auto& framebuffer : framebuffers)
                framebuffer.reset();
            for (auto& framebuffer : blur_framebuffers)
                framebuffer.reset();
            blur_shaders.clear();
            blur_composers.clear();
            blur_render_pass.reset();
        }
        if (!blur_render_pass) {
            blur_render_pass.emplace(make_motion_blur_render_pass(
                device.get(),
                motion_blur_pass(blur_sub_frames, target.color_format.value_or(render_context.color_format),
                                 depth_format,
                                 target.final_layout.value_or(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR))));
            // A renderer is bound to a single subpass, so each sub-frame needs a scene set of its
            // own at 2k and a composer at 2k + 1. With three sub-frames the scenes sit at 0, 2 and
            // 4, the composers at 1, 3 and 5.
            for (uint32_t k = 0; k < blur_sub_frames; ++k) {
                blur_shaders.push_back(std::make_unique<scene_shaders_t>(
                    my_vulkan::rendering_output_config_t{&device, opened.extent, blur_render_pass->get(),
                                                         2 * k, true},
                    *shader_resources));
                blur_composers.push_back(std::make_unique<vulkan::blur_compose_renderer_t>(
                    my_vulkan::rendering_output_config_t{&device, opened.extent, blur_render_pass->get(),
                                                         2 * k + 1, true},
                    my_vulkan::blending_t::alpha, shader_resources->blur_compose));
            }
        }
        for (auto& set : blur_shaders)
            set->begin_phase({0, opened.index});
        for (auto& composer : blur_composers)
            composer->begin_phase({0, opened.index});
        auto& framebuffer = blur_framebuffers.at(opened.index);
        auto& view = blur_framebuffer_views.at(opened.index);
        if (view != opened.image_view) {
            framebuffer.reset();
            view = opened.image_view;
        }
        // Both buffers are settled before the framebuffer is made from their views. The scratch
        // colour buffer is reused by the sub-frames in turn, which is what the pass's dependencies
        // allow for.
        use_depth_buffer(depth_buffer, opened.extent);
        use_color_buffer(blur_color_buffer, opened.extent);
        use_framebuffer(framebuffer, opened.extent,
                        {opened.image_view, depth_buffer->view.get(), blur_color_buffer->view.get()},
                        blur_render_pass->get());
        // No clear values are passed because no attachment in this pass is loaded with a clear.
        opened.scope.begin_render_pass(blur_render_pass->get(), framebuffer->get(), {{0, 0}, opened.extent},
                                       {}, VK_SUBPASS_CONTENTS_INLINE);
    } catch (...) {
        target.end({}, {});
        throw;
    }
    motion_blur_render_scope_t scope;
    // Fills just the base part, which the drawing methods share with the plain route; the fields
    // after it drive the sub-frame loop. Time 0 stands for the current view, so the first
    // sub-frame is drawn unshifted.
    static_cast<render_scope_t&>(scope) = {
        blur_shaders.front().get(), &opened.scope, opened.extent, opened.rect, {}, &owners};
    scope.slot_rect = opened.rect;
    scope.remaining = blur_sub_frames;
    scope.time = 0;
    return scope;
}

// Steps through the subpasses still to come without drawing, then closes the frame. With four
// sub-frames there are eight subpasses, so a failure in subpass 3 takes four steps to reach
// subpass 7.
void view_backend_vulkan_t::slot_t::abandon_motion_blur(motion_blur_render_scope_t& scope) noexcept {
    try {
        // A render pass ends in its last subpass only.
        for (; scope.subpass + 1 < 2 * blur_sub_frames; ++scope.subpass)
            scope.scope->next_subpass(VK_SUBPASS_CONTENTS_INLINE);
    } catch (const std::exception& e) {
        log_message(std::string("closing a failed blurred frame: ") + e.what());
    }
    abandon(scope);
}

// Finishes the sub-frame just drawn: moves to its compose subpass, blends the scratch image into
// the target, then either moves to the next scene subpass or, after the last one, ends the whole
// frame. The caller loops until remaining is 0 and must not call end itself. subpass is raised
// right after each step so that abandon_motion_blur knows how many are left.
void view_backend_vulkan_t::slot_t::end_pass(motion_blur_render_scope_t& scope) {
    scope.scope->next_subpass(VK_SUBPASS_CONTENTS_INLINE);
    ++scope.subpass;
    if (scope.remaining == blur_sub_frames) {
        // The target was loaded as don't-care: the first compose replaces it all, outside the
        // content rectangle too.
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        clear.colorAttachment = 0;
        clear.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        const VkClearRect area{{{0, 0}, scope.extent}, 0, 1};
        scope.scope->clear(std::span(&clear, 1), std::span(&area, 1));
    }
    // Counts the sub-frames blended once this one is in, from 1 up to blur_sub_frames. Weighting
    // each by one over this count keeps the target at the mean so far: values 0.2, 0.6 and 0.7 get
    // weights 1, 1/2 and 1/3, and the target goes 0.2, 0.4, 0.5.
    const std::size_t composed = blur_sub_frames + 1 - scope.remaining;
    static const std::vector<glm::vec2> strip{{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The index is the zero-based sub-frame, since remaining has not been lowered yet. The
    // composer has to be the one built for the subpass now open.
    blur_composers.at(blur_sub_frames - scope.remaining)
        ->draw(blur_color_buffer->view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, strip, {},
               {1.0f / static_cast<float>(composed), 1.0f}, *scope.scope);
    --scope.remaining;
    // At this point remaining is already 0, which tells draw_motion_blurred that the frame is
    // being closed here and must not be abandoned if end throws.
    if (scope.remaining == 0) {
        end(scope);
        return;
    }
    scope.scope->next_subpass(VK_SUBPASS_CONTENTS_INLINE);
    ++scope.subpass;
    const std::size_t next = blur_sub_frames - scope.remaining;
    // Spreads the sub-frames evenly from the current view to halfway back to the previous one.
    // With five sub-frames the times are 0, 0.125, 0.25, 0.375 and 0.5. A single sub-frame returns
    // above, so the divisor is at least 1 here.
    scope.time = static_cast<float>(next) * 0.5f / static_cast<float>(blur_sub_frames - 1);
    // The renderers change with the subpass: drawing the next scene with the old set would use
    // pipelines built for another subpass.
    scope.shaders = blur_shaders.at(next).get();
}

// Opens two recordings at once: the target's frame, with its pass begun and cleared, and a
// separate command buffer that draws the scene into an off-screen image of buffer_extent, using
// just the area given. end_lens submits the second one and passes the first on for the lens and
// overlays.
view_backend_vulkan_t::slot_t::lens_render_scope_t
view_backend_vulkan_t::slot_t::begin_lens(VkExtent2D area, VkRect2D rect, VkExtent2D buffer_extent) {
    auto opened = target.begin(rect);
    // Tells the handler below whether there is a render pass to end before the target's frame can
    // be closed.
    bool target_pass_open = false;
    try {
        begin_main_pass(opened);
        target_pass_open = true;
        // Done now, while the target's pass is fresh: end_lens returns a scope on this same
        // recording, and its clear, viewport and scissor carry over to the lens and the overlays.
        prepare_viewport(opened.scope, opened.rect, opened.extent);
        shaders.begin_phase({1, opened.index});
        auto& device = render_context.device;
        if (!lens_renderer)
            lens_renderer = std::make_unique<vulkan::lens_distortion_renderer_t>(
                my_vulkan::rendering_output_config_t{&device, opened.extent, render_pass.get(), 0, true},
                shader_resources->lens_distortion);
        lens_renderer->begin_phase({0, opened.index});
        auto& commands = lens_command_buffers.at(opened.index);
        if (!commands)
            commands.emplace(command_pool.make_buffer());
        auto& fence = lens_fences.at(opened.index);
        // Created signalled, so that the wait below returns at once for an image that has had no
        // lens submission yet.
        if (!fence)
            fence.emplace(device.get(), VK_FENCE_CREATE_SIGNALED_BIT);
        // The image's last lens submission still reads these commands until it completes.
        fence->wait(my_vulkan::no_timeout);
        // The colour result ends in the shader-read layout because draw_lens samples it in the
        // target's pass. Nothing is loaded, so the caller has to clear the area with
        // prepare_viewport before drawing the scene.
        if (!lens_render_pass)
            lens_render_pass.emplace(device.get(), VK_FORMAT_R8G8B8A8_UNORM, depth_format,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                     VK_ATTACHMENT_LOAD_OP_DONT_CARE);
        // Built once for the first buffer_extent and then kept, so callers have to pass the same
        // extent every time. The area within it may change from frame to frame.
        if (!lens_shaders)
            lens_shaders = std::make_unique<scene_shaders_t>(
                my_vulkan::rendering_output_config_t{&device, buffer_extent, lens_render_pass->get(), 0,
                                                     true},
                *shader_resources);
        lens_shaders->begin_phase({1, opened.index});
        use_color_buffer(lens_color_buffer, buffer_extent);
        use_depth_buffer(lens_depth_buffer, buffer_extent);
        use_framebuffer(lens_framebuffer, buffer_extent,
                        {lens_color_buffer->view.get(), lens_depth_buffer->view.get()},
                        lens_render_pass->get());
        auto& semaphore = lens_semaphores.at(opened.index);
        if (!semaphore)
            semaphore.emplace(device, 0);
        // The recording is a member, and the scope returned points to it, so a slot can have just
        // one lens frame open at a time.
        lens_recording.emplace(commands->begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT));
        lens_recording->begin_render_pass(lens_render_pass->get(), lens_framebuffer->get(), {{0, 0}, area},
                                          {}, VK_SUBPASS_CONTENTS_INLINE);
        lens_render_scope_t scope;
        scope.lens_commands = &*lens_recording;
        scope.target_commands = &opened.scope;
        // The scene is drawn as if the used area were a whole target at the origin. It shares the
        // slot's owners with the target's scope, so textures drawn here are held until the
        // target's frame is done with them.
        scope.scene_scope = {lens_shaders.get(), &*lens_recording, area, {{0, 0}, area}, {}, &owners};
        scope.target_extent = opened.extent;
        scope.slot_rect = opened.rect;
        scope.semaphore = semaphore->get();
        scope.index = opened.index;
        return scope;
    } catch (...) {
        // Recorded but never submitted: the buffer is begun afresh next time.
        lens_recording.reset();
        try {
            if (target_pass_open)
                opened.scope.end_render_pass();
            target.end({}, {});
        } catch (const std::exception& e) {
            log_message(std::string("closing a failed lens frame: ") + e.what());
        }
        throw;
    }
}

// Submits the off-screen scene ahead of the target's frame and ties the two together with the
// image's semaphore. The scene's own waits and signals belong to this submission, as this is where
// the textures are read; the scope returned starts with just the wait on the semaphore. If it
// throws, both recordings have been closed.
view_backend_vulkan_t::render_scope_t view_backend_vulkan_t::slot_t::end_lens(lens_render_scope_t& scope) {
    try {
        scope.lens_commands->end_render_pass();
        auto signals = scope.scene_scope.sync_point_refs.signals;
        signals.push_back(scope.semaphore);
        TRACE2(boost::format("waits size=%d, signals size=%d") %
               scope.scene_scope.sync_point_refs.waits.size() % signals.size());
        const auto commands = scope.lens_commands->end();
        // Cleared as soon as the recording has ended, so that a failure further down does not make
        // abandon_lens end it a second time.
        lens_recording.reset();
        auto& fence = *lens_fences.at(scope.index);
        // Reset just before the submission that will signal it again. begin_lens waits on this
        // fence before it records into the same command buffer.
        fence.reset();
        render_context.device.graphics_queue().submit(commands, scope.scene_scope.sync_point_refs.waits,
                                                      signals, fence.get());
    } catch (...) {
        abandon_lens(scope);
        throw;
    }
    render_scope_t result{&shaders, scope.target_commands, scope.target_extent, scope.slot_rect, {}, &owners};
    // Read by the fragment shader only: the target's clear and depth need not wait for it.
    result.sync_point_refs.waits.push_back({scope.semaphore, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT});
    return result;
}

// Closes whatever is still open in a lens frame that was not submitted. An empty lens_recording
// means that end_lens had already ended it, so the target's frame alone is left.
void view_backend_vulkan_t::slot_t::abandon_lens(lens_render_scope_t& scope) noexcept {
    if (lens_recording) {
        try {
            lens_recording->end_render_pass();
        } catch (const std::exception& e) {
            log_message(std::string("closing a failed lens pass: ") + e.what());
        }
        lens_recording.reset();
    }
    // Passes no waits: the semaphore is signalled by the lens submission, and waiting for one that
    // never went out would stall the target's frame.
    abandon({&shaders, scope.target_commands, scope.target_extent, scope.slot_rect, {}, &owners});
}

// Samples the image drawn between begin_lens and end_lens. It has to be recorded into the scope
// end_lens returned, since that one carries the wait that makes the image ready.
void view_backend_vulkan_t::slot_t::draw_lens(render_scope_t& scope, const ZoomLens& lens,
                                              glm::vec2 relative_texture_size, bool do_smooth) {
    const VkDescriptorImageInfo buffer{lens_color_buffer->sampler.get(), lens_color_buffer->view.get(),
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    lens_renderer->draw(*scope.scope, buffer, lens, relative_texture_size, do_smooth, true);
}

void view_backend_vulkan_t::slot_t::use_depth_buffer(std::optional<aux_buffer_t>& buffer, VkExtent2D extent) {
    if (buffer && buffer->extent.width == extent.width && buffer->extent.height == extent.height)
        return;
    buffer.reset();
    buffer.emplace(render_context.device, depth_format, extent, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                   VK_IMAGE_ASPECT_DEPTH_BIT);
}

// The format has to match the colour attachment of both the blur and the lens pass. The image
// serves two readers: the blur composers read it as an input attachment, and draw_lens samples it.
void view_backend_vulkan_t::slot_t::use_color_buffer(std::optional<aux_buffer_t>& buffer, VkExtent2D extent) {
    if (buffer && buffer->extent.width == extent.width && buffer->extent.height == extent.height)
        return;
    buffer.reset();
    buffer.emplace(render_context.device, VK_FORMAT_R8G8B8A8_UNORM, extent,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                       VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT);
}

// Compares the extent alone. A view that changes at the same size goes unnoticed, so callers first
// reset the framebuffer when the target's image view differs, as begin_main_pass and
// begin_motion_blur do.
void view_backend_vulkan_t::slot_t::use_framebuffer(std::optional<my_vulkan::framebuffer_t>& framebuffer,
                                                    VkExtent2D extent, const std::vector<VkImageView>& views,
                                                    VkRenderPass pass) {
    if (framebuffer && framebuffer->extent().width == extent.width &&
        framebuffer->extent().height == extent.height)
        return;
    framebuffer.reset();
    framebuffer.emplace(render_context.device.get(), pass, views, extent);
}

// Looks the slot up at every use instead of keeping a pointer. A reference thus stays good across
// reinit, which replaces the slot under the same id, and throws std::out_of_range once its target
// has been removed.
my_vulkan::helpers::render_target_t* view_backend_vulkan_t::target_reference_t::operator->() const {
    return &_backend->slot(_id).target;
}

// The order is the priority. An overlay texture replaces the whole view, whatever the options say.
// The lens comes before blur, so a lens view is not blurred even when its perspective moves, and
// blur is chosen just when the perspective has changed since the previous view.
view_backend_vulkan_t::pass_t
view_backend_vulkan_t::choose_pass(const drawing_options_t& options, const content_t& content,
                                   const Coordinates::PlayerViewTransform::view_state_t& state) {
    if (content.overlay_texture)
        return pass_t::overlay_texture;
    if (state.display_mode == Coordinates::DisplayMode::simulated_ptz_lens)
        return pass_t::lens_distorted;
    if (options.motion_blur && content.perspective_changed(state))
        return pass_t::motion_blurred;
    return pass_t::plain;
}

// Feathering counts just when clipping is on and the feather is above 0. With crossfade enabled
// and feather 0.1 the result is alpha blending with that feather; adding no_clip makes it opaque
// with feather 0; a feather of 0 with clipping on falls back to additive.
view_backend_vulkan_t::texture_choice_t
view_backend_vulkan_t::choose_textures(const drawing_options_t& options) {
    const bool crossfade = options.enable_crossfade && !options.no_clip && options.feather > 0;
    const compositing_t compositing = options.no_clip ? compositing_t::opaque
                                      : crossfade     ? compositing_t::alpha
                                                      : compositing_t::additive;
    return {compositing, crossfade ? options.feather : 0.0f, options.enable_crossfade,
            options.no_clip || crossfade};
}

// Makes a throwaway transform with one camera, so that an overlay is placed without regard to the
// view's own pan, zoom or cameras.
Coordinates::PlayerViewTransform view_backend_vulkan_t::overlay_transform(float aspect_ratio,
                                                                          VkExtent2D extent) {
    Coordinates::PlayerViewTransform transform(1);
    // Sizes are whole numbers, so the ratio is kept to about a thousandth: 16:9 becomes 1777 by
    // 1000, with the fraction cut off.
    transform.set_camera_size(0, {static_cast<std::size_t>(aspect_ratio * 1000), 1000});
    transform.set_viewport(coordinates::Window(glm::vec2(0.0f, 0.0f)), {extent.width, extent.height}, false);
    return transform;
}

// The initialisers read members set before them, not the moved-from parameters: the extent comes
// from _transform and the device from _render_context. Without shared resources from the caller
// the backend loads its own; passing them lets several backends on a device use one set.
view_backend_vulkan_t::view_backend_vulkan_t(Coordinates::PlayerViewTransform transform,
                                             vulkan::render_context_t render_context,
                                             std::shared_ptr<shared_resource_t> shared_resources)
    : _transform(std::move(transform)), _render_context(std::move(render_context)),
      _device(_render_context.device), _transfer_pool(_device.get(), _device.transfer_queue()),
      _viewport_extent{static_cast<uint32_t>(_transform.viewport_size().width),
                       static_cast<uint32_t>(_transform.viewport_size().height)},
      _shared_resources(shared_resources ? std::move(shared_resources)
                                         : std::make_shared<shared_resource_t>(_device)) {}

// The device has to be idle before the slots go, since frames in flight may still use their
// framebuffers and command buffers. A failed wait is logged, because an exception must not leave a
// destructor.
view_backend_vulkan_t::~view_backend_vulkan_t() {
    try {
        _device.wait_idle();
    } catch (const std::exception& e) {
        log_message(std::string("view backend: ") + e.what());
    }
    // Done by hand so that the slots go while the other members, such as the render context, still
    // exist.
    _slots.clear();
}

view_backend_vulkan_t::target_reference_t
view_backend_vulkan_t::add_target(my_vulkan::helpers::render_target_t target) {
    // Ids are not handed out twice, so a reference to a removed target cannot come to mean a newer
    // one.
    const std::size_t id = _next_slot_id++;
    _slots.emplace(id, std::make_unique<slot_t>(_render_context, _viewport_extent, _shared_resources,
                                                std::move(target)));
    return {this, id};
}

// Takes a target out and gives it back to the caller, who may add it again. Throws
// std::out_of_range for an id that is not in use.
my_vulkan::helpers::render_target_t view_backend_vulkan_t::remove_target(target_reference_t reference) {
    const auto found = _slots.find(reference.id());
    if (found == _slots.end())
        throw no_slot();
    // Copied out first because erasing destroys the slot that holds it. The wait has to come
    // before the erase, while the slot's resources may still be in use by its frames.
    auto target = found->second->target;
    wait_for_frames(*found->second);
    _slots.erase(found);
    return target;
}

// Only the slot's own target's frames use its pass resources: other views and the decoders'
// uploads go on.
void view_backend_vulkan_t::wait_for_frames(slot_t& slot) {
    if (slot.target.wait_frames)
        slot.target.wait_frames();
    else
        _device.wait_idle();
}

void view_backend_vulkan_t::enable_targets() {
    for (auto& [id, slot] : _slots)
        slot->target.enabled = true;
}

void view_backend_vulkan_t::disable_targets() {
    for (auto& [id, slot] : _slots)
        slot->target.enabled = false;
}

// Rebuilds the slots around their existing targets, which drops the passes, framebuffers and
// renderers they had built up. The map keys stay, so references given out by add_target remain
// valid.
void view_backend_vulkan_t::reinit() {
    for (auto& [id, slot] : _slots) {
        wait_for_frames(*slot);
        // The target is saved before the reset destroys its slot. Resetting first also releases
        // the old device objects before the new ones are created.
        auto target = slot->target;
        slot.reset();
        slot =
            std::make_unique<slot_t>(_render_context, _viewport_extent, _shared_resources, std::move(target));
    }
}

view_backend_vulkan_t::slot_t& view_backend_vulkan_t::slot(std::size_t id) {
    const auto found = _slots.find(id);
    if (found == _slots.end())
        throw no_slot();
    return *found->second;
}

// Draws one frame into the enabled targets one after another. An exception from a target stops the
// loop, so later targets get no frame and the connections are not pruned.
void view_backend_vulkan_t::draw(const drawing_options_t& options, Coordinates::PlayerViewTransform transform,
                                 const content_t& content, const player_view_shapes_t& shapes) {
    _transform = std::move(transform);
    TRACE2(probe(content));
    // Uploads run once, ahead of the slots, rather than once per target.
    upload_images(shapes);
    upload_blob_images(shapes);
    // Marks and sweep: connections still unmarked after all the slots have been drawn are erased
    // at the end. If no target is enabled, nothing gets marked and all of them go.
    for (auto& connection : _connections)
        connection.drawn = false;
    for (auto& [id, slot] : _slots) {
        if (!slot->target.enabled)
            continue;
        // Held to the end of the iteration, so that the scale and viewport set for this slot do
        // not carry over to the next.
        const auto state = _transform.push_view_state();
        const VkRect2D rect = slot->target.rect();
        _transform.view_state().ui_scale = slot->target.scale;
        switch (choose_pass(options, content, _transform.view_state())) {
        case pass_t::overlay_texture:
            draw_overlay_texture(*content.overlay_texture, *slot, rect);
            break;
        case pass_t::lens_distorted:
            draw_lens_distorted(options, content, shapes, *slot, rect);
            break;
        case pass_t::motion_blurred:
            draw_motion_blurred(options, content, shapes, *slot, rect);
            break;
        case pass_t::plain:
            draw_plain(options, content, shapes, *slot, rect);
            break;
        }
    }
    std::erase_if(_connections, [](const connection_t& c) { return !c.drawn; });
}

// Reads the viewport back from the current view state, so it has to be called after set_viewport
// for the target at hand. Fractions are cut off.
VkRect2D view_backend_vulkan_t::target_rect() const {
    const auto& state = _transform.view_state();
    return {{static_cast<int32_t>(state.viewport_origin.x), static_cast<int32_t>(state.viewport_origin.y)},
            {static_cast<uint32_t>(state.viewport_size.width),
             static_cast<uint32_t>(state.viewport_size.height)}};
}

// Must be recorded inside an open render pass. It clears the whole extent, so that the bars around
// the content are black too, and then limits drawing to rect by viewport and scissor.
void view_backend_vulkan_t::prepare_viewport(my_vulkan::command_buffer_t::scope_t& scope, VkRect2D rect,
                                             VkExtent2D extent) {
    TRACE2_FREE(boost::format("preparing viewport %s extent %s") % text_of(rect) % text_of({{0, 0}, extent}));
    // Depth too: passes that load it as don't-care would otherwise test against undefined values.
    std::array<VkClearAttachment, 2> attachments{};
    attachments[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts the colour attachments of the current subpass, not those of the render pass: in a
    // blur scene subpass, 0 is the scratch image, not the target.
    attachments[0].colorAttachment = 0;
    attachments[0].clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    attachments[1].aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    attachments[1].clearValue.depthStencil = {1.0f, 0};
    const VkClearRect area{{{0, 0}, extent}, 0, 1};
    scope.clear(attachments, std::span(&area, 1));
    const VkViewport viewport{static_cast<float>(rect.offset.x),
                              static_cast<float>(rect.offset.y),
                              static_cast<float>(rect.extent.width),
                              static_cast<float>(rect.extent.height),
                              0.0f,
                              1.0f};
    scope.set_viewport(std::span(&viewport, 1));
    scope.set_scissor(std::span(&rect, 1));
}

// The shape of the other routes too: begin stands outside the try because it closes its own frame
// on failure, and end stands outside because a frame must not be abandoned after it has been
// ended.
void view_backend_vulkan_t::draw_plain(const drawing_options_t& options, const content_t& content,
                                       const player_view_shapes_t& shapes, slot_t& slot, VkRect2D rect) {
    auto scope = slot.begin_plain(rect, 0);
    try {
        TRACE2(boost::format("w=%s;h=%s") % scope.rect.extent.width % scope.rect.extent.height);
        // The target may give a rectangle other than the one asked for, so the transform follows
        // the scope's rectangle. It has to be set before target_rect is read below.
        _transform.set_viewport(coordinates::Window(glm::vec2(static_cast<float>(scope.rect.offset.x),
                                                              static_cast<float>(scope.rect.offset.y))),
                                {scope.rect.extent.width, scope.rect.extent.height}, slot.target.flip_y);
        prepare_viewport(*scope.scope, target_rect(), scope.extent);
        if (content.secondary_overlay_texture)
            draw_overlay_texture(*content.secondary_overlay_texture, scope);
        draw_scene(scope, options, content, shapes);
        draw_overlays(scope, content, shapes);
    } catch (...) {
        slot.abandon(scope);
        throw;
    }
    slot.end(scope);
}

// Draws the whole view once per sub-frame, each time from a view state a little nearer to the
// previous one, and lets end_pass average them. The cost is therefore that many full scene draws.
void view_backend_vulkan_t::draw_motion_blurred(const drawing_options_t& options, const content_t& content,
                                                const player_view_shapes_t& shapes, slot_t& slot,
                                                VkRect2D rect) {
    auto scope = slot.begin_motion_blur(rect);
    try {
        _transform.set_viewport(coordinates::Window(glm::vec2(static_cast<float>(scope.slot_rect.offset.x),
                                                              static_cast<float>(scope.slot_rect.offset.y))),
                                {scope.slot_rect.extent.width, scope.slot_rect.extent.height},
                                slot.target.flip_y);
        // Taken after set_viewport so that each sub-frame inherits the target's viewport. Blending
        // always starts from this state, not from the last sub-frame's.
        const auto base = _transform.view_state();
        while (scope.remaining != 0) {
            if (!content.previous_view_state)
                fail_soft("last view state");
            const auto& last = *content.previous_view_state;
            const float t = scope.time;
            const auto state = _transform.push_view_state();
            auto& sub_frame = _transform.view_state();
            sub_frame = base;
            // Log space: a zoom advances by equal ratios.
            sub_frame.scale = std::exp(t * std::log(last.scale) + (1.0f - t) * std::log(base.scale));
            sub_frame.pan_tilt = (1.0f - t) * base.pan_tilt + t * last.pan_tilt;
            sub_frame.surface_offset = (1.0f - t) * base.surface_offset + t * last.surface_offset;
            prepare_viewport(*scope.scope, target_rect(), scope.extent);
            if (content.secondary_overlay_texture)
                draw_overlay_texture(*content.secondary_overlay_texture, scope);
            draw_scene(scope, options, content, shapes);
            draw_overlays(scope, content, shapes);
            slot.end_pass(scope);
        }
    } catch (...) {
        // Once remaining is 0, end_pass has already gone on to close the frame, and abandoning it
        // would end its render pass twice.
        if (scope.remaining != 0)
            slot.abandon_motion_blur(scope);
        throw;
    }
}

// Two steps: the scene is drawn undistorted into an off-screen buffer, then that buffer is drawn
// through the lens into the target. Overlays come after the lens and straight into the target, so
// they are not distorted.
void view_backend_vulkan_t::draw_lens_distorted(const drawing_options_t& options, const content_t& content,
                                                const player_view_shapes_t& shapes, slot_t& slot,
                                                VkRect2D rect) {
    TRACE2(boost::format("in rect: w=%s;h=%s") % rect.extent.width % rect.extent.height);
    // Lens and viewport size are read before any set_viewport below, while the transform still
    // holds the caller's view.
    const ZoomLens lens = _transform.zoom_lens();
    const auto viewport = _transform.viewport_size();
    const float corner = lens.scaling({1.0f, 1.0f});
    const auto used =
        vulkan::lens_render_area({static_cast<float>(viewport.width), static_cast<float>(viewport.height)},
                                 corner, _lens_buffer_extent);
    if (used.area.width == 0 || rect.extent.width == 0 || rect.extent.height == 0) {
        // Nothing to see through the lens: the rectangle stays cleared, the overlays still show.
        auto scope = slot.begin_plain(rect, 0);
        try {
            prepare_viewport(*scope.scope, scope.rect, scope.extent);
            draw_overlays(scope, content, shapes);
        } catch (...) {
            slot.abandon(scope);
            throw;
        }
        slot.end(scope);
        return;
    }
    // Each phase has its own clean-up, depending on what is open: begin_lens and end_lens close
    // everything themselves when they throw, abandon_lens covers the scene in between, and abandon
    // covers what follows the submission.
    auto lens_scope = slot.begin_lens(used.area, rect, _lens_buffer_extent);
    try {
        TRACE2(boost::format("in lens_scope.scene_scope: w=%s;h=%s") % used.area.width % used.area.height);
        // Confined to this block, so the lens buffer's viewport and the surface scaling are undone
        // before the overlays are placed.
        const auto state = _transform.push_view_state();
        _transform.set_viewport(coordinates::Window(glm::vec2(0.0f)), {used.area.width, used.area.height},
                                false);
        // Shrinks or enlarges the scene by the inverse of the lens scaling at the corner, the same
        // factor that lens_render_area used to choose the area.
        _transform.scale_surface(1.0f / corner, coordinates::Viewport(0.0f, 0.0f, 0.2f));
        prepare_viewport(*lens_scope.lens_commands, target_rect(), used.area);
        draw_scene(lens_scope.scene_scope, options, content, shapes);
    } catch (...) {
        slot.abandon_lens(lens_scope);
        throw;
    }
    auto scope = slot.end_lens(lens_scope);
    try {
        slot.draw_lens(scope, lens, used.relative_texture_size, options.smooth);
        TRACE2(boost::format("in scope: w=%s;h=%s") % scope.rect.extent.width % scope.rect.extent.height);
        _transform.set_viewport(coordinates::Window(glm::vec2(static_cast<float>(scope.rect.offset.x),
                                                              static_cast<float>(scope.rect.offset.y))),
                                {scope.rect.extent.width, scope.rect.extent.height}, slot.target.flip_y);
        draw_overlays(scope, content, shapes);
    } catch (...) {
        // The lens work has been submitted and will signal its semaphore, so the abandoned frame
        // still has to wait on it. Otherwise the semaphore would be left signalled when this
        // image's next lens frame signals it again.
        slot.abandon(scope, true);
        throw;
    }
    slot.end(scope);
}

void view_backend_vulkan_t::draw_scene(render_scope_t& scope, const drawing_options_t& options,
                                       const content_t& content, const player_view_shapes_t& shapes) {
    TRACE2(probe(content));
    // Without textures the background and shapes are still drawn, so a view with no video is not
    // left blank.
    if (content.textures && !content.textures->empty())
        draw_textures(scope, options, content);
    const auto& colour = options.background_color;
    scope.shaders->background_fill->draw(*scope.scope, {colour[0], colour[1], colour[2]});
    draw_shapes(scope, options, content, shapes, target_rect());
}

// Gathers what the frame has to hold and wait for, then draws all the textures in a single call.
// The waits and signals collected in the scope are used when its commands are submitted.
void view_backend_vulkan_t::draw_textures(render_scope_t& scope, const drawing_options_t& options,
                                          const content_t& content) {
    for (const auto& texture : *content.textures) {
        // The slot's owner list takes the texture, so it outlives this call while the commands
        // that read it are pending.
        scope.keep(texture);
        if (texture.sync_points) {
            // Copied first because the content is const and the extend call takes its argument by
            // move.
            auto points = *texture.sync_points;
            scope.sync_point_refs.extend(std::move(points));
        }
    }
    TRACE2(boost::format("render_scope: waits size = %d, signal size = %d") %
           scope.sync_point_refs.waits.size() % scope.sync_point_refs.signals.size());
    TRACE2(boost::format("render_scope: sync points: %s") % scope.sync_point_refs.to_string());

    const auto choice = choose_textures(options);
    auto& shaders = *scope.shaders;
    auto& renderer = choice.compositing == compositing_t::opaque  ? *shaders.compositing_0
                     : choice.compositing == compositing_t::alpha ? *shaders.compositing_2
                                                                  : *shaders.compositing_1;
    std::vector<VkDescriptorImageInfo> masks;
    masks.reserve(_extra_textures.size());
    for (const auto& texture : _extra_textures)
        masks.push_back(texture->descriptor());
    // The cylindrical clip options take effect just when the transform simulates a PTZ camera;
    // otherwise both are passed as false.
    const bool ptz = _transform.simulates_ptz();
    // Both sides lvalues of one type, so the calibration is referred to, not copied, every frame.
    static const std::optional<schemas::color_calibration_t> uncorrected;
    const auto& calibration = options.enable_color_correction ? content.color_calibration : uncorrected;
    vulkan::render_textures(*content.textures, masks, _transform, options.clip_top_cylindrical && ptz,
                            options.clip_bottom_cylindrical && ptz, options.scene_alpha, choice.feather,
                            choice.do_crossfade, options.smooth, choice.no_clip, renderer, *scope.scope,
                            calibration, options.solo_camera);
}

// Goes through the layers in the order order_counts lists them. Within a layer the order is
// rectangles, sketches, text, images, so where they overlap an image is recorded after the text.
void view_backend_vulkan_t::draw_overlays(render_scope_t scope, const content_t&,
                                          const player_view_shapes_t& shapes) {
    for (const auto& [layer, count] : shapes.order_counts) {
        TRACE2(boost::format("overlays of layer %d into %s") % layer % text_of(scope.rect));
        draw_rectangles(scope, shapes, layer, layer_t::window);
        draw_sketches(scope, shapes, layer, layer_t::window);
        draw_text(scope, shapes, layer);
        draw_images(scope, shapes, layer);
    }
}

// Gives the overlay a frame of its own, with no scene, shapes or other overlays. It uses the
// scope's rectangle directly, as the overlay brings its own transform and the view's viewport is
// not set here.
void view_backend_vulkan_t::draw_overlay_texture(overlay_texture_t overlay, slot_t& slot, VkRect2D rect) {
    auto scope = slot.begin_plain(rect, 0);
    try {
        prepare_viewport(*scope.scope, scope.rect, scope.extent);
        draw_overlay_texture(std::move(overlay), scope);
    } catch (...) {
        slot.abandon(scope);
        throw;
    }
    slot.end(scope);
}

void view_backend_vulkan_t::draw_overlay_texture(overlay_texture_t overlay, render_scope_t& scope) {
    // Has to come before the texture is moved into the list below, or an emptied texture would be
    // kept and the real one could go too early.
    scope.keep(overlay.texture);
    const auto transform = overlay_transform(overlay.aspect_ratio, scope.rect.extent);
    // Drawn additively with full opacity, so over the black left by prepare_viewport the overlay
    // shows unchanged. As a secondary overlay it is drawn before the scene.
    vulkan::render_textures({std::move(overlay.texture)}, {}, transform, false, false, 1, 0, false, false,
                            false, *scope.shaders->compositing_1, *scope.scope, std::nullopt, std::nullopt);
}

} // namespace korvane
