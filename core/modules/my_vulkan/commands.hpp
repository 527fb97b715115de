#pragma once

// Command pools, command buffers and the recording scope through which every draw, barrier and
// copy is recorded. Holding a scope means the buffer is recording; dropping it ends recording.

#include <cstdint>
#include <optional>
#include <span>

#include <vulkan/vulkan.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

struct index_range_t {
    uint32_t first = 0;
    uint32_t count = 0;
};

class command_buffer_t {
public:
    class scope_t {
    public:
        struct buffer_binding_t {
            VkBuffer buffer = VK_NULL_HANDLE;
            VkDeviceSize offset = 0;
        };

        scope_t() = default;
        explicit scope_t(VkCommandBuffer commands) : _commands(commands) {}
        // Ends a recording still open, logging a failure (a destructor does not throw).
        ~scope_t();
        scope_t(scope_t&& other) noexcept;
        scope_t& operator=(scope_t&& other) noexcept;

        VkCommandBuffer get() const { return _commands; }

        void begin_render_pass(VkRenderPass render_pass, VkFramebuffer framebuffer, VkRect2D area,
                               std::span<const VkClearValue> clear_values, VkSubpassContents contents);
        void next_subpass(VkSubpassContents contents);
        void end_render_pass();
        void set_viewport(std::span<const VkViewport> viewports, uint32_t first = 0);
        void set_scissor(std::span<const VkRect2D> scissors, uint32_t first = 0);
        void clear(std::span<const VkClearAttachment> attachments, std::span<const VkClearRect> rectangles);
        // With a rectangle also sets viewport 0 (depth 0 to 1) and scissor 0 to it.
        void bind_pipeline(VkPipelineBindPoint bind_point, VkPipeline pipeline,
                           std::optional<VkRect2D> rectangle = std::nullopt);
        void bind_vertex_buffers(std::span<const buffer_binding_t> buffers, uint32_t first_binding = 0);
        void bind_index_buffer(VkBuffer buffer, VkIndexType type, VkDeviceSize offset = 0);
        void bind_descriptor_set(VkPipelineBindPoint bind_point, VkPipelineLayout layout,
                                 std::span<const VkDescriptorSet> sets, uint32_t first_set,
                                 std::span<const uint32_t> dynamic_offsets = {});
        void draw(index_range_t vertices, index_range_t instances);
        void draw_indexed(index_range_t indices, int32_t vertex_offset, index_range_t instances);
        void pipeline_barrier(VkPipelineStageFlags source, VkPipelineStageFlags destination,
                              std::span<const VkBufferMemoryBarrier> barriers, VkDependencyFlags flags = 0);
        void pipeline_barrier(VkPipelineStageFlags source, VkPipelineStageFlags destination,
                              std::span<const VkImageMemoryBarrier> barriers, VkDependencyFlags flags = 0);
        void copy(VkBuffer buffer, VkImage image, VkImageLayout layout,
                  std::span<const VkBufferImageCopy> regions);
        void copy(VkImage image, VkBuffer buffer, VkImageLayout layout,
                  std::span<const VkBufferImageCopy> regions);

        // Ends recording ("ending command buffer") and returns the buffer; afterwards the scope
        // holds nothing and a second call returns null.
        VkCommandBuffer end();

    private:
        void end_quietly() noexcept;
        VkCommandBuffer _commands = VK_NULL_HANDLE;
    };

    command_buffer_t(VkDevice device, VkCommandPool pool, VkCommandBufferLevel level);

    VkCommandBuffer get() const { return _commands.get(); }
    VkDevice device() const { return _commands.parent().device; }
    scope_t begin(VkCommandBufferUsageFlags flags);
    void reset();

private:
    static void free_to_pool(pooled_t<VkCommandPool> pool, VkCommandBuffer commands,
                             const VkAllocationCallbacks*);
    owned_handle_t<VkCommandBuffer, pooled_t<VkCommandPool>, free_to_pool> _commands;
};

class command_pool_t {
public:
    class one_time_scope_t {
    public:
        one_time_scope_t(command_buffer_t buffer, queue_reference_t& queue);
        command_buffer_t::scope_t& commands() { return _scope; }
        // Ends recording, submits with a fresh fence and waits for it without a time limit.
        void execute_and_wait();

    private:
        command_buffer_t _buffer;
        command_buffer_t::scope_t _scope;
        queue_reference_t* _queue;
    };

    command_pool_t(VkDevice device, queue_reference_t& queue);

    VkCommandPool get() const { return _pool.get(); }
    VkDevice device() const { return _pool.parent(); }
    queue_reference_t& queue() const { return *_queue; }
    command_buffer_t make_buffer(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    one_time_scope_t begin_oneshot();

private:
    owned_handle_t<VkCommandPool, VkDevice, vkDestroyCommandPool> _pool;
    queue_reference_t* _queue = nullptr;
};

} // namespace my_vulkan
