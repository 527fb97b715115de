#include "renderer/vulkan/renderers/video_texture_renderer.hpp"

#include <utility>

#include "generated/resources/resources.hpp"

namespace korvane::vulkan {

namespace {

my_vulkan::render_settings_t settings_of(video_texture_renderer_t::compositing_t compositing) {
    using compositing_t = video_texture_renderer_t::compositing_t;
    switch (compositing) {
    case compositing_t::opaque:
        return {true, my_vulkan::blending_t::none, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    case compositing_t::additive:
        return {false, my_vulkan::blending_t::additive, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    case compositing_t::alpha:
        break;
    }
    return {false, my_vulkan::blending_t::alpha, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
}

my_vulkan::helpers::texture_image_t white_texel(my_vulkan::device_t& device) {
    my_vulkan::helpers::texture_image_t texture(device, {1, 1}, 4, 4);
    my_vulkan::command_pool_t pool(device.get(), device.graphics_queue());
    const uint8_t white[4] = {255, 255, 255, 255};
    texture.upload(pool, white, sizeof white, false);
    return texture;
}

} // namespace

void write_std140(my_vulkan::std140_writer_t& out, const video_texture_vertex_uniforms_t& uniforms) {
    out.write(uniforms.modelview);
}

void write_std140(my_vulkan::std140_writer_t& out, const video_texture_fragment_uniforms_t& u) {
    out.write(u.is_bt709)
        .write(u.is_fullrangecolor)
        .write(u.do_crossfade)
        .write(u.do_clip)
        .write(u.do_smooth)
        .write(u.clip_top_cylindrical)
        .write(u.clip_bottom_cylindrical)
        .write(u.log_distort)
        .write(u.use_mask)
        .write(u.video_texture_mode)
        .write(u.cylindrical_clip_bounds)
        .write(u.texture_clip_rect)
        .write(u.color_correction_alpha)
        .write(u.color_correction_beta)
        .write(u.color_correction_mode)
        .write(u.left_clip_plane)
        .write(u.left_clip_plane_Q)
        .write(u.left_clip_plane_s)
        .write(u.right_clip_plane)
        .write(u.right_clip_plane_Q)
        .write(u.right_clip_plane_s)
        .write(u.top_clip_plane)
        .write(u.top_clip_plane_Q)
        .write(u.top_clip_plane_s)
        .write(u.bottom_clip_plane)
        .write(u.bottom_clip_plane_Q)
        .write(u.bottom_clip_plane_s)
        .write(u.lens_center)
        .write(u.lens_distortion)
        .write(u.lens_aspect)
        .write(u.texture_post_transform)
        .write(u.mask_post_transform)
        .write(u.fade)
        .write(u.feather)
        .write(u.clip_transform)
        .write(std::span<const float>(u.r_lookup))
        .write(std::span<const float>(u.g_lookup))
        .write(std::span<const float>(u.b_lookup));
}

my_vulkan::basic_renderer_shader_modules_t video_texture_renderer_t::load_shaders(VkDevice device) {
    return {my_vulkan::shader_module_t(device, resources::get_video_texture_renderer_vertex_shader(false)),
            my_vulkan::shader_module_t(device, resources::get_video_texture_renderer_fragment_shader(false))};
}

video_texture_renderer_t::video_texture_renderer_t(const my_vulkan::rendering_output_config_t& output,
                                                   const my_vulkan::basic_renderer_shader_modules_t& modules,
                                                   compositing_t compositing)
    : basic_renderer_t(output, modules, settings_of(compositing)), _compositing(compositing),
      _white(white_texel(*output.device)) {}

void video_texture_renderer_t::draw(std::span<const glm::vec2> vertices, const color_texture_t& texture,
                                    my_vulkan::command_buffer_t::scope_t& scope,
                                    const video_texture_vertex_uniforms_t& vertex,
                                    video_texture_fragment_uniforms_t& fragment,
                                    std::optional<VkDescriptorImageInfo> mask) {
    fragment.video_texture_mode = texture.aux_texture2 ? 2 : texture.aux_texture ? 1 : 0;
    fragment.is_bt709 = texture.colorspace == 1;
    fragment.is_fullrangecolor = texture.colorrange == 0;

    auto& set = buffer();
    set.update_vertices(vertices);
    set.update_uniforms(vertex, fragment);
    set.update_texture(0, texture.main_texture);
    set.update_texture(1, texture.aux_texture.value_or(texture.main_texture));
    set.update_texture(2, texture.aux_texture2.value_or(texture.main_texture));
    set.update_texture(3, mask.value_or(_white.descriptor()));
    bind(set, scope);
    scope.draw({0, static_cast<uint32_t>(vertices.size())}, {0, 1});
}

bool video_texture_renderer_t::first_notice(notice_t notice) {
    auto& noticed = _noticed[static_cast<std::size_t>(notice)];
    return !std::exchange(noticed, true);
}

} // namespace korvane::vulkan
