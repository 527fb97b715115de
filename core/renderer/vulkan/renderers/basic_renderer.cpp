/*
 * Supplies what the renderers share: the descriptor layout, and a buffer set that joins uniform
 * buffers, descriptors and optional vertex and index buffers. A set is filled through its update
 * methods and then bound into a command scope. Uniforms, textures and input attachments sit at
 * binding numbers that the layout and the update methods compute in the same way, so both must
 * change together. The memory is written by the CPU directly, so a set may be refilled only when
 * no pending GPU work reads it.
 */
#include "renderer/vulkan/renderers/basic_renderer.hpp"

#include <array>
#include <stdexcept>

namespace my_vulkan {

namespace {

// Coherent memory makes CPU writes visible to the device without explicit flushes, which suits the
// uniform mappings kept open for the life of a set.
constexpr VkMemoryPropertyFlags host_memory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

} // namespace

// Uniform blocks take bindings 0 and 1, then come the textures, then the input attachments. With
// two textures and one attachment, the textures are at 2 and 3 and the attachment is at 4.
std::vector<VkDescriptorSetLayoutBinding> make_uniform_layout(uint32_t textures, uint32_t input_attachments) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    bindings.reserve(2 + textures + input_attachments);
    bindings.push_back({0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr});
    // A vertex shader may evaluate per vertex what the fragment block describes.
    bindings.push_back({1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    for (uint32_t i = 0; i < textures; ++i)
        bindings.push_back(
            {2 + i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    for (uint32_t j = 0; j < input_attachments; ++j)
        bindings.push_back({2 + textures + j, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1,
                            VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    return bindings;
}

// The mappings need the buffers and the set needs the pool, so the members must be initialised in
// that order. The pool is sized for exactly one set: two uniform buffers plus the given numbers of
// textures and attachments.
pipeline_buffer_base_t::pipeline_buffer_base_t(device_t& device, VkDescriptorSetLayout layout,
                                               std::size_t vertex_uniform_size,
                                               std::size_t fragment_uniform_size, uint32_t textures,
                                               uint32_t input_attachments)
    : _device(&device), _textures(textures), _input_attachments(input_attachments),
      _vertex_uniforms(device, vertex_uniform_size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, host_memory),
      _fragment_uniforms(device, fragment_uniform_size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, host_memory),
      _vertex_mapping(_vertex_uniforms.memory().map()), _fragment_mapping(_fragment_uniforms.memory().map()),
      _pool(device.get(),
            std::array<VkDescriptorPoolSize, 3>{{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                                 {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, textures},
                                                 {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, input_attachments}}},
            1),
      _set(device.get(), _pool.get(), layout) {
    // The buffers never change, so bindings 0 and 1 are written once.
    const VkDescriptorBufferInfo vertex{_vertex_uniforms.get(), 0, vertex_uniform_size};
    const VkDescriptorBufferInfo fragment{_fragment_uniforms.get(), 0, fragment_uniform_size};
    _set.update_buffer_write(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, std::span(&vertex, 1));
    _set.update_buffer_write(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, std::span(&fragment, 1));
}

// Texture 0 is binding 2, behind the two uniform blocks. The index is checked first, since one too
// large would land on an input attachment's binding or beyond the layout.
void pipeline_buffer_base_t::update_texture(std::size_t index, const VkDescriptorImageInfo& image) {
    if (index >= _textures)
        throw std::runtime_error("invalid texture index");
    _set.update_combined_image_sampler_write(static_cast<uint32_t>(2 + index), std::span(&image, 1));
}

// Attachments follow the textures, so with two textures attachment 0 is binding 4. No sampler is
// given, as input attachments are read without one.
void pipeline_buffer_base_t::update_input_attachment(std::size_t index, VkImageView view,
                                                     VkImageLayout layout) {
    if (index >= _input_attachments)
        throw std::runtime_error("invalid input attachment index");
    const descriptor_set_t::image_info_t image{view, layout};
    _set.update_image_write(static_cast<uint32_t>(2 + _textures + index), VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
                            std::span(&image, 1));
}

// The buffer only ever grows: 100 bytes after 400 reuse the larger one. A replaced buffer lives on
// while others share it, but a reused one is overwritten in place. Vulkan has no buffers of size
// zero, so count must be positive when one has to be made.
void pipeline_buffer_base_t::update_vertex_bytes(const void* bytes, std::size_t count) {
    if (!vertex_buffer || vertex_buffer->size() < count)
        vertex_buffer =
            std::make_shared<buffer_t>(*_device, count, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, host_memory);
    vertex_buffer->memory().set_data(bytes, count);
}

// Grows like the vertex buffer, but this buffer isn't shared: emplace destroys the old one at
// once, so no pending command may still use it. Six indices need 24 bytes.
void pipeline_buffer_base_t::update_indices(std::span<const uint32_t> indices) {
    if (!index_buffer || index_buffer->size() < indices.size_bytes())
        index_buffer.emplace(*_device, indices.size_bytes(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, host_memory);
    index_buffer->memory().set_data(indices.data(), indices.size_bytes());
}

void pipeline_buffer_base_t::bind(command_buffer_t::scope_t& scope, VkPipelineLayout layout,
                                  basic_renderer_phase_t phase) {
    // Marks the set with the phase whose commands now refer to it.
    bound_phase = phase;
    // Vertex and index buffers are both optional, so a set without them binds only its
    // descriptors.
    if (vertex_buffer) {
        const command_buffer_t::scope_t::buffer_binding_t binding{vertex_buffer->get(), 0};
        scope.bind_vertex_buffers(std::span(&binding, 1));
    }
    if (index_buffer)
        scope.bind_index_buffer(index_buffer->get(), VK_INDEX_TYPE_UINT32);
    const VkDescriptorSet set = _set.get();
    // Bound as set 0; the layout must be compatible with that of the pipeline used for the draw.
    scope.bind_descriptor_set(VK_PIPELINE_BIND_POINT_GRAPHICS, layout, std::span(&set, 1), 0);
}

basic_renderer_shader_modules_t load_shader_modules(VkDevice device, std::span<const std::byte> vertex,
                                                    std::span<const std::byte> fragment) {
    return {shader_module_t(device, vertex), shader_module_t(device, fragment)};
}

// Makes a new buffer of exactly count bytes on each call, so data already in use is not
// overwritten. Callers must leave out empty data, as the arrow renderer does for empty strips.
std::shared_ptr<buffer_t> make_vertex_buffer(device_t& device, const void* bytes, std::size_t count) {
    auto buffer = std::make_shared<buffer_t>(device, count, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, host_memory);
    buffer->memory().set_data(bytes, count);
    return buffer;
}

} // namespace my_vulkan
