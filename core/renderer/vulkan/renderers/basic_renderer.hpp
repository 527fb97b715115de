#pragma once

// The base of every renderer: one graphics pipeline built from a shader pair, and a pool of
// per-draw resource sets (uniform buffers, descriptor set, vertex and index buffers). A set claimed
// by a draw stays claimed until the same phase (a pass and a target image) begins again, so the
// GPU is done with it by then and the template needs no fences of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/pipeline.hpp"
#include "renderer/vulkan/renderers/std140.hpp"

namespace my_vulkan {

struct rendering_output_config_t {
    device_t* device = nullptr;
    VkExtent2D extent{};
    VkRenderPass render_pass = VK_NULL_HANDLE;
    uint32_t subpass = 0;
    bool dynamic_viewport = false; // viewport and scissor are set by the caller
};

struct basic_renderer_shader_modules_t {
    shader_module_t vertex;
    shader_module_t fragment;
};

struct basic_renderer_phase_t {
    uint64_t pass = 0;
    uint64_t image = 0;
    friend bool operator==(const basic_renderer_phase_t&, const basic_renderer_phase_t&) = default;
};

// Binding 0 the vertex uniforms, 1 the fragment uniforms (seen by the vertex stage too), then the
// sampled textures and the input attachments, all in set 0.
std::vector<VkDescriptorSetLayoutBinding> make_uniform_layout(uint32_t textures, uint32_t input_attachments);

// A vertex struct's attributes: its static `attributes()`; a type defined away from the renderers
// specialises this instead.
template <class V> struct vertex_attributes_t {
    static std::vector<VkVertexInputAttributeDescription> get() { return V::attributes(); }
};

// A bare vec2 vertex is one attribute at location 0; a vertex struct lists its own attributes.
template <class V> vertex_layout_t make_attribute_descriptions() {
    if constexpr (std::is_same_v<V, glm::vec2>)
        return {{0, sizeof(V), VK_VERTEX_INPUT_RATE_VERTEX}, {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}}};
    else
        return {{0, sizeof(V), VK_VERTEX_INPUT_RATE_VERTEX}, vertex_attributes_t<V>::get()};
}

// The part of a per-draw set that does not depend on the block and vertex types.
class pipeline_buffer_base_t {
public:
    pipeline_buffer_base_t(device_t& device, VkDescriptorSetLayout layout, std::size_t vertex_uniform_size,
                           std::size_t fragment_uniform_size, uint32_t textures, uint32_t input_attachments);
    pipeline_buffer_base_t(const pipeline_buffer_base_t&) = delete;
    pipeline_buffer_base_t& operator=(const pipeline_buffer_base_t&) = delete;

    // Throws "invalid texture index" beyond the renderer's textures.
    void update_texture(std::size_t index, const VkDescriptorImageInfo& image);
    // Throws "invalid input attachment index" beyond the renderer's input attachments.
    void update_input_attachment(std::size_t index, VkImageView view, VkImageLayout layout);
    void update_indices(std::span<const uint32_t> indices);
    void bind(command_buffer_t::scope_t& scope, VkPipelineLayout layout, basic_renderer_phase_t phase);

    VkDescriptorSet descriptor_set() const { return _set.get(); }

    // Empty at creation; shared so that a shape may keep its own buffer across frames.
    std::shared_ptr<buffer_t> vertex_buffer;
    // Whatever the recorded draw reads that the caller owns (a texture, a shape's buffers); let go
    // when the set is freed.
    std::shared_ptr<const void> keep_alive;
    std::optional<buffer_t> index_buffer;
    // Where the set was last bound; empty means free.
    std::optional<basic_renderer_phase_t> bound_phase;

protected:
    void update_vertex_bytes(const void* bytes, std::size_t count);
    // The uniform buffers stay mapped: host-coherent, so a write is all an update needs.
    std::byte* vertex_uniform_data() const { return static_cast<std::byte*>(_vertex_mapping.data()); }
    std::byte* fragment_uniform_data() const { return static_cast<std::byte*>(_fragment_mapping.data()); }

private:
    device_t* _device;
    uint32_t _textures;
    uint32_t _input_attachments;
    buffer_t _vertex_uniforms;
    buffer_t _fragment_uniforms;
    device_memory_t::mapping_t _vertex_mapping;
    device_memory_t::mapping_t _fragment_mapping;
    descriptor_pool_t _pool;
    descriptor_set_t _set;
};

basic_renderer_shader_modules_t load_shader_modules(VkDevice device, std::span<const std::byte> vertex,
                                                    std::span<const std::byte> fragment);

// A new host-visible vertex buffer of exactly the bytes given, holding them.
std::shared_ptr<buffer_t> make_vertex_buffer(device_t& device, const void* bytes, std::size_t count);

template <class VU, class FU, class V, uint32_t NT, uint32_t NIA> class basic_renderer_t {
public:
    using vertex_uniforms_t = VU;
    using fragment_uniforms_t = FU;
    using vertex_t = V;

    class pipeline_buffer_t : public pipeline_buffer_base_t {
    public:
        pipeline_buffer_t(device_t& device, VkDescriptorSetLayout layout, std::size_t vertex_uniform_size,
                          std::size_t fragment_uniform_size)
            : pipeline_buffer_base_t(device, layout, vertex_uniform_size, fragment_uniform_size, NT, NIA) {}

        void update_uniforms(const VU& vertex, const FU& fragment) {
            std140_writer_t vertex_writer(vertex_uniform_data());
            write_std140(vertex_writer, vertex);
            std140_writer_t fragment_writer(fragment_uniform_data());
            write_std140(fragment_writer, fragment);
        }
        void update_vertices(std::span<const V> vertices) {
            update_vertex_bytes(vertices.data(), vertices.size_bytes());
        }
    };

    basic_renderer_t(const rendering_output_config_t& output, const basic_renderer_shader_modules_t& modules,
                     render_settings_t settings)
        : _device(output.device), _output(output), _bindings(make_uniform_layout(NT, NIA)),
          _settings(settings), _dynamic_viewport(output.dynamic_viewport),
          _pipeline(output.device->get(), output.extent, output.render_pass, output.subpass, _bindings,
                    make_attribute_descriptions<V>(), modules.vertex, modules.fragment, settings,
                    output.dynamic_viewport),
          _vertex_uniform_size(std140_buffer_size(std140_length(VU{}))),
          _fragment_uniform_size(std140_buffer_size(std140_length(FU{}))) {}
    basic_renderer_t(const basic_renderer_t&) = delete;
    basic_renderer_t& operator=(const basic_renderer_t&) = delete;

    // The first free set in creation order, or a new one.
    pipeline_buffer_t& buffer() {
        for (auto& set : _buffers)
            if (!set->bound_phase)
                return *set;
        _buffers.push_back(std::make_unique<pipeline_buffer_t>(*_device, _pipeline.uniform_layout(),
                                                               _vertex_uniform_size, _fragment_uniform_size));
        return *_buffers.back();
    }

    // Makes the phase current and frees the sets bound in an equal phase.
    void begin_phase(basic_renderer_phase_t phase) {
        _phase = phase;
        for (auto& set : _buffers)
            if (set->bound_phase == phase) {
                set->bound_phase.reset();
                set->keep_alive.reset();
            }
    }

    void bind(pipeline_buffer_t& set, command_buffer_t::scope_t& scope,
              std::optional<VkRect2D> rectangle = std::nullopt) {
        bind(set, scope, _pipeline, rectangle);
    }
    // With a variant made by make_variant.
    void bind(pipeline_buffer_t& set, command_buffer_t::scope_t& scope, const graphics_pipeline_t& pipeline,
              std::optional<VkRect2D> rectangle = std::nullopt) {
        scope.bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.get(), rectangle);
        set.bind(scope, pipeline.layout(), _phase);
    }

    // A pipeline of the same output, bindings and settings from other shaders or constants; its
    // layout is compatible with the sets of this renderer.
    std::unique_ptr<graphics_pipeline_t> make_variant(const basic_renderer_shader_modules_t& modules,
                                                      const VkSpecializationInfo* specialization) const {
        return std::make_unique<graphics_pipeline_t>(
            _device->get(), _output.extent, _output.render_pass, _output.subpass, _bindings,
            make_attribute_descriptions<V>(), modules.vertex, modules.fragment, _settings, _dynamic_viewport,
            specialization);
    }

    std::shared_ptr<buffer_t> upload_vertices(std::span<const V> vertices) {
        return make_vertex_buffer(*_device, vertices.data(), vertices.size_bytes());
    }

    device_t& device() const { return *_device; }
    basic_renderer_phase_t phase() const { return _phase; }
    std::size_t buffer_count() const { return _buffers.size(); }
    const std::vector<VkDescriptorSetLayoutBinding>& bindings() const { return _bindings; }
    const render_settings_t& settings() const { return _settings; }
    bool dynamic_viewport() const { return _dynamic_viewport; }
    VkExtent2D extent() const { return _output.extent; }
    const graphics_pipeline_t& pipeline() const { return _pipeline; }

private:
    device_t* _device;
    rendering_output_config_t _output;
    std::vector<VkDescriptorSetLayoutBinding> _bindings;
    render_settings_t _settings;
    bool _dynamic_viewport;
    graphics_pipeline_t _pipeline;
    std::size_t _vertex_uniform_size;
    std::size_t _fragment_uniform_size;
    // Destroyed before the pipeline.
    std::vector<std::unique_ptr<pipeline_buffer_t>> _buffers;
    basic_renderer_phase_t _phase;
};

} // namespace my_vulkan
