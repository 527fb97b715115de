/*
 * Fills textures with one repeated pixel on the CPU and uploads them, and turns a texture back
 * into CPU pixels by drawing it. The holder owns its textures and hands out references or
 * descriptors, so it has to outlive the draws that sample them. The reader takes only a
 * descriptor, builds a target, pipeline and descriptor set for a single draw and drops them on
 * return, so its calls share nothing but the device.
 */
#pragma once

// Solid textures to draw with, and a sampled texture read back: drawn one texel per pixel over an
// offscreen target of its size (which needs the test shaders textured.vert and textured.frag in
// the binary's shaders/ folder).

#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/texture_image.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/pipeline.hpp"
#include "support/vulkan_fixture.hpp"
#include "support/vulkan_readback.hpp"

namespace vulkan_test {

// Textures of one colour each, uploaded and kept as long as the holder.
class solid_textures_t {
public:
    explicit solid_textures_t(my_vulkan::device_t& device)
        : _device(device), _pool(device.get(), device.graphics_queue()) {}

    // The colour as blue, green, red, alpha over the whole extent.
    const my_vulkan::helpers::texture_image_t& make(bgra_t colour, VkExtent2D extent = {8, 8}) {
        auto texture = std::make_unique<my_vulkan::helpers::texture_image_t>(_device, extent, 4,
                                                                             std::size_t{extent.width} * 4);
        std::vector<uint8_t> pixels;
        pixels.reserve(std::size_t{extent.width} * extent.height * 4);
        for (uint32_t i = 0; i < extent.width * extent.height; ++i)
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        texture->upload(_pool, pixels.data(), pixels.size(), false);
        _textures.push_back(std::move(texture));
        return *_textures.back();
    }
    // Makes a new 8 by 8 texture on each call, even for a colour asked for before; the descriptor
    // refers to a texture that goes with the holder.
    VkDescriptorImageInfo operator()(bgra_t colour) { return make(colour).descriptor(); }

private:
    my_vulkan::device_t& _device;
    my_vulkan::command_pool_t _pool;
    // Held by pointer so that references returned by make stay valid when the vector grows.
    std::vector<std::unique_ptr<my_vulkan::helpers::texture_image_t>> _textures;
};

inline my_vulkan::helpers::bgra_image_t read_texture(my_vulkan::device_t& device,
                                                     VkDescriptorImageInfo texture, VkExtent2D extent) {
    constexpr VkFormat target_format = VK_FORMAT_B8G8R8A8_UNORM;
    my_vulkan::helpers::offscreen_render_target_t target(device, target_format, extent, true, 1);
    frame_drawer_t drawer(device.get(), target_format, target.render_target());
    my_vulkan::shader_module_t vertex(device.get(), test_shader("textured.vert"));
    my_vulkan::shader_module_t fragment(device.get(), test_shader("textured.frag"));
    // Binding 2 has to agree with the descriptor write below and with what the fragment shader
    // declares.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    // One vertex is two floats, hence the stride of 8 bytes; the quad's 12 floats make the 6
    // vertices drawn.
    const my_vulkan::vertex_layout_t layout{{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                            {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}}};
    my_vulkan::graphics_pipeline_t pipeline(device.get(), extent, drawer.render_pass(), 0, bindings, layout,
                                            vertex, fragment, {}, false);
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    my_vulkan::descriptor_pool_t pool(device.get(), sizes, 1);
    my_vulkan::descriptor_set_t set(device.get(), pool.get(), pipeline.uniform_layout());
    set.update_combined_image_sampler_write(2, std::span(&texture, 1));
    // Two triangles sharing the diagonal from (-1, -1) to (1, 1) cover clip space in x and y, and
    // so the whole target.
    const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    my_vulkan::buffer_t vertices(device, sizeof quad, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    vertices.memory().set_data(quad, sizeof quad);
    // Declared last so that it is destroyed first: the device goes idle before the buffer,
    // descriptor set, pipeline and target used by the draw are released, also when an exception
    // leaves the function.
    idle_guard_t idle{device};
    drawer.frame({0, 0, 0, 0}, [&](my_vulkan::helpers::render_scope_t& scope) {
        scope.scope.bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.get());
        const my_vulkan::command_buffer_t::scope_t::buffer_binding_t binding{vertices.get(), 0};
        scope.scope.bind_vertex_buffers(std::span(&binding, 1));
        const VkDescriptorSet sets[] = {set.get()};
        scope.scope.bind_descriptor_set(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout(), sets, 0);
        scope.scope.draw({0, 6}, {0, 1});
    });
    return *target.read_bgra(true);
}

} // namespace vulkan_test
