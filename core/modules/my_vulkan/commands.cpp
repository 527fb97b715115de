/*
 * Records Vulkan commands through a scope that stands for one open recording. A command pool
 * allocates buffers, begin() opens a buffer and hands back the scope, and the scope's methods
 * append commands until end() or its destructor closes it. For one-off work, begin_oneshot()
 * bundles a buffer with its open scope, and execute_and_wait() closes, submits and blocks until
 * the queue is done. The scopes hold plain handles and the pool a plain queue pointer, so the
 * buffer, pool and queue must outlive what was made from them.
 */
#include "my_vulkan/commands.hpp"

#include <string>
#include <utility>

#include "my_vulkan/results.hpp"
#include "my_vulkan/sync.hpp"
#include "utils/log.hpp"

namespace my_vulkan {

// A scope dropped without end(), for example while an exception unwinds, still closes its
// recording; a failure there is logged, not thrown.
command_buffer_t::scope_t::~scope_t() {
    end_quietly();
}

// The source is left with a null handle, so only one scope ever ends a given recording.
command_buffer_t::scope_t::scope_t(scope_t&& other) noexcept
    : _commands(std::exchange(other._commands, VK_NULL_HANDLE)) {}

// The recording this scope already holds is closed before it takes over the other one. Without the
// self check, a self-move would end its own recording.
command_buffer_t::scope_t& command_buffer_t::scope_t::operator=(scope_t&& other) noexcept {
    if (this != &other) {
        end_quietly();
        _commands = std::exchange(other._commands, VK_NULL_HANDLE);
    }
    return *this;
}

void command_buffer_t::scope_t::end_quietly() noexcept {
    if (_commands == VK_NULL_HANDLE)
        return;
    // The handle is cleared as it is passed on, so a later call finds null and returns early.
    const auto result = vkEndCommandBuffer(std::exchange(_commands, VK_NULL_HANDLE));
    if (result != VK_SUCCESS) {
        // Building the text or logging it may throw, and an exception leaving this noexcept
        // function would terminate the program.
        try {
            korvane::log_message(std::string("ending command buffer: ") + string_VkResult(result) + " (" +
                                 std::to_string(static_cast<long long>(result)) + ")");
        } catch (...) {
        }
    }
}

// The handle is cleared before the result is checked, so if vk_require throws, the destructor
// doesn't end the buffer a second time. On a scope that was already ended or moved from, this
// returns a null handle.
VkCommandBuffer command_buffer_t::scope_t::end() {
    const auto commands = std::exchange(_commands, VK_NULL_HANDLE);
    if (commands != VK_NULL_HANDLE)
        vk_require(vkEndCommandBuffer(commands), "ending command buffer");
    return commands;
}

// Clear values are matched to attachments by index, so an attachment that isn't cleared still
// needs a placeholder if a later one is.
void command_buffer_t::scope_t::begin_render_pass(VkRenderPass render_pass, VkFramebuffer framebuffer,
                                                  VkRect2D area, std::span<const VkClearValue> clear_values,
                                                  VkSubpassContents contents) {
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = render_pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = area;
    begin.clearValueCount = static_cast<uint32_t>(clear_values.size());
    begin.pClearValues = clear_values.data();
    vkCmdBeginRenderPass(_commands, &begin, contents);
}

void command_buffer_t::scope_t::next_subpass(VkSubpassContents contents) {
    vkCmdNextSubpass(_commands, contents);
}

void command_buffer_t::scope_t::end_render_pass() {
    vkCmdEndRenderPass(_commands);
}

void command_buffer_t::scope_t::set_viewport(std::span<const VkViewport> viewports, uint32_t first) {
    vkCmdSetViewport(_commands, first, static_cast<uint32_t>(viewports.size()), viewports.data());
}

void command_buffer_t::scope_t::set_scissor(std::span<const VkRect2D> scissors, uint32_t first) {
    vkCmdSetScissor(_commands, first, static_cast<uint32_t>(scissors.size()), scissors.data());
}

// Each rectangle is applied to each attachment listed. This has to be recorded inside a render
// pass.
void command_buffer_t::scope_t::clear(std::span<const VkClearAttachment> attachments,
                                      std::span<const VkClearRect> rectangles) {
    vkCmdClearAttachments(_commands, static_cast<uint32_t>(attachments.size()), attachments.data(),
                          static_cast<uint32_t>(rectangles.size()), rectangles.data());
}

// With a rectangle, viewport 0 and scissor 0 are both set to it: offset (10, 20) and extent
// 640x480 draw into just that area, with depth from 0 to 1. That needs a pipeline with dynamic
// viewport and scissor. Without a rectangle, both are left as they were.
void command_buffer_t::scope_t::bind_pipeline(VkPipelineBindPoint bind_point, VkPipeline pipeline,
                                              std::optional<VkRect2D> rectangle) {
    vkCmdBindPipeline(_commands, bind_point, pipeline);
    if (rectangle) {
        const VkViewport viewport{static_cast<float>(rectangle->offset.x),
                                  static_cast<float>(rectangle->offset.y),
                                  static_cast<float>(rectangle->extent.width),
                                  static_cast<float>(rectangle->extent.height),
                                  0.0f,
                                  1.0f};
        vkCmdSetViewport(_commands, 0, 1, &viewport);
        vkCmdSetScissor(_commands, 0, 1, &*rectangle);
    }
}

// Vulkan wants handles and offsets as two parallel arrays, so the pairs are split here. Two
// buffers with first_binding 1 land in bindings 1 and 2. The arrays are read during the call, so
// they can be local.
void command_buffer_t::scope_t::bind_vertex_buffers(std::span<const buffer_binding_t> buffers,
                                                    uint32_t first_binding) {
    std::vector<VkBuffer> handles;
    std::vector<VkDeviceSize> offsets;
    handles.reserve(buffers.size());
    offsets.reserve(buffers.size());
    for (const auto& binding : buffers) {
        handles.push_back(binding.buffer);
        offsets.push_back(binding.offset);
    }
    vkCmdBindVertexBuffers(_commands, first_binding, static_cast<uint32_t>(handles.size()), handles.data(),
                           offsets.data());
}

void command_buffer_t::scope_t::bind_index_buffer(VkBuffer buffer, VkIndexType type, VkDeviceSize offset) {
    vkCmdBindIndexBuffer(_commands, buffer, offset, type);
}

// The sets go to consecutive numbers from first_set. Dynamic offsets need one entry for each
// dynamic descriptor in those sets, in binding order.
void command_buffer_t::scope_t::bind_descriptor_set(VkPipelineBindPoint bind_point, VkPipelineLayout layout,
                                                    std::span<const VkDescriptorSet> sets, uint32_t first_set,
                                                    std::span<const uint32_t> dynamic_offsets) {
    vkCmdBindDescriptorSets(_commands, bind_point, layout, first_set, static_cast<uint32_t>(sets.size()),
                            sets.data(), static_cast<uint32_t>(dynamic_offsets.size()),
                            dynamic_offsets.data());
}

void command_buffer_t::scope_t::draw(index_range_t vertices, index_range_t instances) {
    vkCmdDraw(_commands, vertices.count, instances.count, vertices.first, instances.first);
}

// The vertex offset is added to each index read from the bound index buffer, so meshes sharing one
// vertex buffer can keep indices that start at zero.
void command_buffer_t::scope_t::draw_indexed(index_range_t indices, int32_t vertex_offset,
                                             index_range_t instances) {
    vkCmdDrawIndexed(_commands, indices.count, instances.count, indices.first, vertex_offset,
                     instances.first);
}

void command_buffer_t::scope_t::pipeline_barrier(VkPipelineStageFlags source,
                                                 VkPipelineStageFlags destination,
                                                 std::span<const VkBufferMemoryBarrier> barriers,
                                                 VkDependencyFlags flags) {
    vkCmdPipelineBarrier(_commands, source, destination, flags, 0, nullptr,
                         static_cast<uint32_t>(barriers.size()), barriers.data(), 0, nullptr);
}

// Same as the buffer overload, chosen by the span's element type; image barriers can also change
// the image's layout.
void command_buffer_t::scope_t::pipeline_barrier(VkPipelineStageFlags source,
                                                 VkPipelineStageFlags destination,
                                                 std::span<const VkImageMemoryBarrier> barriers,
                                                 VkDependencyFlags flags) {
    vkCmdPipelineBarrier(_commands, source, destination, flags, 0, nullptr, 0, nullptr,
                         static_cast<uint32_t>(barriers.size()), barriers.data());
}

// The layout names the one the image is already in when the copy runs. The copy doesn't change it,
// so a barrier has to do that beforehand.
void command_buffer_t::scope_t::copy(VkBuffer buffer, VkImage image, VkImageLayout layout,
                                     std::span<const VkBufferImageCopy> regions) {
    vkCmdCopyBufferToImage(_commands, buffer, image, layout, static_cast<uint32_t>(regions.size()),
                           regions.data());
}

void command_buffer_t::scope_t::copy(VkImage image, VkBuffer buffer, VkImageLayout layout,
                                     std::span<const VkBufferImageCopy> regions) {
    vkCmdCopyImageToBuffer(_commands, image, layout, buffer, static_cast<uint32_t>(regions.size()),
                           regions.data());
}

// The device and pool are stored with the handle because freeing a command buffer needs both.
command_buffer_t::command_buffer_t(VkDevice device, VkCommandPool pool, VkCommandBufferLevel level)
    : _commands(pooled_t<VkCommandPool>{device, pool}) {
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = pool;
    allocate.level = level;
    allocate.commandBufferCount = 1;
    vk_require(vkAllocateCommandBuffers(device, &allocate, _commands.out()), "allocating command buffer");
}

// The allocation callbacks go unused because vkFreeCommandBuffers takes none. The GPU must be done
// with the buffer by now.
void command_buffer_t::free_to_pool(pooled_t<VkCommandPool> pool, VkCommandBuffer commands,
                                    const VkAllocationCallbacks*) {
    vkFreeCommandBuffers(pool.device, pool.pool, 1, &commands);
}

// The scope gets the raw handle only, so this object has to stay alive while the scope records.
command_buffer_t::scope_t command_buffer_t::begin(VkCommandBufferUsageFlags flags) {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = flags;
    vk_require(vkBeginCommandBuffer(_commands.get(), &begin), "begining command buffer recording");
    return scope_t(_commands.get());
}

// Resetting a single buffer is allowed only if its pool was created with the reset flag, as
// command_pool_t does. Flags of 0 let the buffer keep its memory for the next recording.
void command_buffer_t::reset() {
    vk_require(vkResetCommandBuffer(_commands.get(), 0), "reetting command buffer");
}

// The scope begins recording on the member buffer, not on the parameter, which has been moved
// from; _buffer must therefore be initialised before _scope.
command_pool_t::one_time_scope_t::one_time_scope_t(command_buffer_t buffer, queue_reference_t& queue)
    : _buffer(std::move(buffer)), _scope(_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT)),
      _queue(&queue) {}

// Meant to be called once, since a second call would get a null handle from end(). The fence
// starts unsignalled, and waiting on it without a timeout keeps the buffer alive until the GPU has
// finished with it.
void command_pool_t::one_time_scope_t::execute_and_wait() {
    const auto commands = _scope.end();
    fence_t fence(_buffer.device(), 0);
    _queue->submit(commands, fence.get());
    fence.wait(no_timeout);
}

command_pool_t::command_pool_t(VkDevice device, queue_reference_t& queue) : _pool(device), _queue(&queue) {
    VkCommandPoolCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets buffers of this pool be reset one by one, which command_buffer_t::reset() relies on.
    create.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    create.queueFamilyIndex = queue.family_index();
    vk_require(vkCreateCommandPool(device, &create, nullptr, _pool.out()), "creating command pool");
}

command_buffer_t command_pool_t::make_buffer(VkCommandBufferLevel level) {
    return command_buffer_t(_pool.parent(), _pool.get(), level);
}

// The buffer is already recording when this returns. If the result is dropped without
// execute_and_wait(), the recording is closed but never submitted.
command_pool_t::one_time_scope_t command_pool_t::begin_oneshot() {
    return one_time_scope_t(make_buffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY), *_queue);
}

} // namespace my_vulkan
