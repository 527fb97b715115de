/*
 * Draws the arrow's triangle strips from vertex buffers that are cached inside the arrow data
 * itself. The draw call lets the arrow rebuild that cache through a callback, then takes one
 * buffer set per strip, lends it the cached vertices, binds it and records the draw. Ownership is
 * shared between the cache and the sets, so replacing the strips doesn't pull memory from under
 * commands already recorded.
 */
#include "renderer/vulkan/renderers/ballistic_arrow_renderer.hpp"

#include <any>
#include <cstddef>
#include <optional>
#include <span>

#include "generated/resources/resources.hpp"

namespace my_vulkan {

// Locations 0 and 1 are both read from vertex binding 0. The offsets follow the struct, but the
// formats demand three 32-bit floats for each member.
std::vector<VkVertexInputAttributeDescription>
vertex_attributes_t<korvane::shapes::BallisticArrowData::vertex_t>::get() {
    using vertex_t = korvane::shapes::BallisticArrowData::vertex_t;
    return {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(vertex_t, position)},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(vertex_t, normal)}};
}

} // namespace my_vulkan

namespace korvane::vulkan {

void write_std140(my_vulkan::std140_writer_t& out, const ballistic_arrow_vertex_uniforms_t& uniforms) {
    out.write(uniforms.transform).write(uniforms.camera_position);
}

// The order of the writes is the layout of the block. Under std140 the four vectors start at 0,
// 16, 32 and 48, shininess fits in behind the last one at 60, and opacity follows at 64.
void write_std140(my_vulkan::std140_writer_t& out, const ballistic_arrow_fragment_uniforms_t& uniforms) {
    out.write(uniforms.light_direction)
        .write(uniforms.ambient_color)
        .write(uniforms.diffuse_color)
        .write(uniforms.specular_color)
        .write(uniforms.shininess)
        .write(uniforms.opacity);
}

// A colour of (0.8, 0.4, 0.2) gives (0.4, 0.2, 0.1) for both ambient and diffuse. The colour's
// alpha is ignored.
ballistic_arrow_fragment_uniforms_t ballistic_arrow_lighting(const glm::vec4& color) {
    const glm::vec3 half = 0.5f * glm::vec3(color);
    return {{0, 0, -1}, half, half, {1, 1, 1}, 0.7f, 1.0f};
}

my_vulkan::basic_renderer_shader_modules_t ballistic_arrow_renderer_t::load_shaders(VkDevice device) {
    return my_vulkan::load_shader_modules(device, resources::get_ballistic_arrow_vertex_shader(false),
                                          resources::get_ballistic_arrow_fragment_shader(false));
}

ballistic_arrow_renderer_t::ballistic_arrow_renderer_t(
    const my_vulkan::rendering_output_config_t& output,
    const my_vulkan::basic_renderer_shader_modules_t& modules)
    : basic_renderer_t(output, modules,
                       {true, my_vulkan::blending_t::alpha, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}) {}

void ballistic_arrow_renderer_t::draw(my_vulkan::command_buffer_t::scope_t& scope,
                                      const locked_object_t<shapes::BallisticArrowData>& arrow,
                                      const glm::mat4& transform, const glm::vec3& camera_position) {
    // Under the shared lock: the rebuild writes only the arrow's own cache.
    const auto record = arrow.read([this](const shapes::BallisticArrowData& data) {
        return data.update_buffer([this](std::optional<std::any>,
                                         const shapes::BallisticArrowData::strips_t& strips) {
            // The previous strips go with the last set that still holds them.
            auto made = std::make_shared<strips_t>();
            made->reserve(strips.size());
            for (const auto& strip : strips)
                made->push_back(strip.empty()
                                    ? buffer_t{}
                                    : buffer_t{upload_vertices(std::span(strip)), uint32_t(strip.size())});
            // The stored type must be exactly this shared pointer to const, because the any_cast
            // below matches types exactly.
            return std::any(std::shared_ptr<const strips_t>(std::move(made)));
        });
    });
    if (!record.buffer)
        return;
    const auto& strips = std::any_cast<const std::shared_ptr<const strips_t>&>(*record.buffer);
    const ballistic_arrow_vertex_uniforms_t vertex{transform, camera_position};
    const auto fragment = ballistic_arrow_lighting(record.color);
    for (const auto& strip : *strips) {
        // An arrow without horizontal extent has empty strips, and nothing to draw.
        if (strip.vertex_count == 0)
            continue;
        // A set of its own for each strip: its uniforms and vertex buffer must stay as they are
        // until the GPU has run the draw.
        auto& set = buffer();
        set.update_uniforms(vertex, fragment);
        // Must come before bind, which binds whatever vertex buffer the set holds. Moving it out
        // afterwards leaves the set's pointer empty, so a later vertex update on this set can't
        // write into the arrow's strip.
        set.vertex_buffer = strip.vertices;
        bind(set, scope);
        // The recorded draw holds the strip through the set until its phase comes round.
        set.keep_alive = std::move(set.vertex_buffer);
        scope.draw({0, strip.vertex_count}, {0, 1});
    }
}

} // namespace korvane::vulkan
