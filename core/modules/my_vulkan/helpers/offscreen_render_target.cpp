/*
 * Draws frames into a ring of slots and hands finished ones back oldest first. A frame runs begin,
 * optionally keep, then end: begin waits for the slot at _current and opens its command buffer,
 * end closes it, submits it with the slot's fence and moves _current on. _finished counts ended
 * frames not yet taken, and read_bgra and consume_read_slot find the oldest from these two
 * counters. The constructor picks each slot's layout transitions by whether its image is read
 * back, sampled or exported. Nothing here locks, so calls on one object must not overlap.
 */
#include "my_vulkan/helpers/offscreen_render_target.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "my_vulkan/device.hpp"

namespace my_vulkan::helpers {

// Members are destroyed in reverse order, so the view goes before the image it was made from; keep
// the image first.
struct offscreen_render_target_t::color_buffer_t {
    image_t image;
    image_view_t view;
    texture_sampler_t sampler;
};

// Initialisers run in declaration order: queue must stand before pool and pool before commands,
// since each is built from the one before. On destruction the mapping goes before readback_buffer,
// whose memory it maps.
struct offscreen_render_target_t::slot_t {
    using pre_record_t = std::function<void(command_buffer_t::scope_t&)>;
    using post_record_t = std::function<void(command_buffer_t::scope_t&, buffer_t*)>;

    slot_t(device_t& device, VkExtent2D extent, bool readback, VkImageView view)
        : queue(&device.graphics_queue()), extent(extent), fence(device.get(), VK_FENCE_CREATE_SIGNALED_BIT),
          pool(device.get(), *queue), commands(pool.make_buffer()), image_view(view) {
        if (readback) {
            // VkDeviceSize widens the product to 64 bits before it can wrap: 1920 x 1080 takes
            // 8,294,400 bytes, while 32768 x 32768 needs 2^32, which would be 0 in 32 bits. The
            // factor 4 means read-back needs a four-byte format.
            readback_buffer = std::make_unique<buffer_t>(
                device, VkDeviceSize{extent.width} * extent.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            // Host-visible memory need not be coherent; where it is not, the mapping must be
            // invalidated before the CPU reads what the GPU wrote.
            needs_invalidate = !(readback_buffer->memory_properties() & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            mapping.emplace(readback_buffer->memory().map());
        }
    }

    queue_reference_t* queue;
    VkExtent2D extent;
    std::unique_ptr<buffer_t> readback_buffer;
    std::optional<device_memory_t::mapping_t> mapping;
    bool needs_invalidate = false;
    // Created signalled so that the first wait in begin returns at once; begin resets it and the
    // submission in end signals it again.
    fence_t fence;
    command_pool_t pool;
    command_buffer_t commands;
    // Has a value only while the slot's frame is open, which is how the other methods tell an open
    // slot from a closed one.
    std::optional<command_buffer_t::scope_t> scope;
    pre_record_t pre_record;
    post_record_t post_record;
    sync_points_t sync_points;
    VkImageView image_view;
    // What the slot's submission refers to: released once its fence has been waited on.
    render_target_t::owners_t owners;
};

namespace {

VkImageMemoryBarrier colour_barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags source,
                                    VkAccessFlags destination) {
    return image_barrier(image, VK_IMAGE_ASPECT_COLOR_BIT, from, to, source, destination);
}

} // namespace

offscreen_render_target_t::offscreen_render_target_t(
    device_t& device, VkFormat format, VkExtent2D extent, bool readback, std::size_t depth,
    std::optional<VkExternalMemoryHandleTypeFlagBits> handle_type, std::vector<sync_points_t> sync_points)
    : _extent(extent), _format(format), _handle_type(handle_type) {
    if (!sync_points.empty() && sync_points.size() != depth)
        throw std::runtime_error("Number of input sync points must equal to depth.");
    const auto export_types = handle_type ? std::optional<uint32_t>(*handle_type) : std::nullopt;
    _colour_buffers.reserve(depth);
    for (std::size_t i = 0; i < depth; ++i) {
        // One usage flag for each role: drawn to as a colour attachment, sampled through the
        // descriptors, and copied from for read-back.
        image_t image(device, {extent.width, extent.height, 1}, format,
                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                      VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                      export_types);
        auto view = image.view(VK_IMAGE_ASPECT_COLOR_BIT);
        _colour_buffers.push_back({std::move(image), std::move(view),
                                   texture_sampler_t(device, texture_sampler_t::filter_mode_t::linear)});
    }
    for (const auto& buffer : _colour_buffers)
        _descriptors.push_back(
            {buffer.sampler.get(), buffer.view.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    for (std::size_t i = 0; i < depth; ++i) {
        auto slot = std::make_unique<slot_t>(device, extent, readback, _colour_buffers[i].view.get());
        const VkImage image = _colour_buffers[i].image.get();
        if (readback) {
            // UNDEFINED as the old layout discards the previous frame's pixels, whatever layout
            // they were left in. No source access is needed because begin has already waited for
            // the slot's last submission.
            slot->pre_record = [image](command_buffer_t::scope_t& scope) {
                const auto barrier =
                    colour_barrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                   0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
                scope.pipeline_barrier(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, std::span(&barrier, 1));
            };
            // The callback keeps a pointer into _colour_buffers, so that vector must be complete
            // before this loop and must not grow or move its elements afterwards.
            auto* colour = &_colour_buffers[i].image;
            slot->post_record = [colour](command_buffer_t::scope_t& scope, buffer_t* readback_buffer) {
                // The old layout must match the image's real one, so the drawing has to leave it
                // in PRESENT_SRC_KHR; the same holds for the sampling barrier below.
                const auto to_transfer =
                    colour_barrier(colour->get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                   VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT);
                scope.pipeline_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                       VK_PIPELINE_STAGE_TRANSFER_BIT |
                                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                       std::span(&to_transfer, 1));
                colour->copy_to(*readback_buffer, scope);
                // The copy only read the image, so there are no writes to make visible and both
                // access masks are 0: this is a layout change alone.
                const auto back = colour_barrier(colour->get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
                scope.pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, std::span(&back, 1));
                // Waiting on the fence shows that the copy is done but does not make its writes
                // visible to the CPU; this barrier does that for the whole buffer.
                VkBufferMemoryBarrier to_host{};
                to_host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
                to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
                to_host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                to_host.buffer = readback_buffer->get();
                to_host.offset = 0;
                to_host.size = VK_WHOLE_SIZE;
                scope.pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                                       std::span(&to_host, 1));
            };
        } else if (!handle_type) {
            // Neither read back nor exported: the finished image is made readable to fragment
            // shaders, in the layout that _descriptors names. An exported image without read-back
            // gets no callback and stays as the drawing left it.
            slot->post_record = [image](command_buffer_t::scope_t& scope, buffer_t*) {
                const auto barrier = colour_barrier(
                    image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
                scope.pipeline_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, std::span(&barrier, 1));
            };
        }
        if (!sync_points.empty())
            slot->sync_points = std::move(sync_points[i]);
        _slots.push_back(std::move(slot));
    }
}

// The slots hold only the view handles, so the caller must keep the views alive. With no colour
// buffers there are no descriptors, and image() throws for any index.
offscreen_render_target_t::offscreen_render_target_t(device_t& device, std::vector<VkImageView> views,
                                                     VkExtent2D extent)
    : _extent(extent) {
    for (const auto view : views)
        _slots.push_back(std::make_unique<slot_t>(device, extent, false, view));
}

offscreen_render_target_t::~offscreen_render_target_t() {
    // An open frame was never submitted; any other slot holding owners was.
    for (auto& slot : _slots)
        if (!slot->owners.empty()) {
            if (!slot->scope)
                slot->fence.wait(no_timeout);
            slot->owners.clear();
        }
    // Slots go first: their callbacks and view handles refer to the colour buffers.
    _slots.clear();
    _descriptors.clear();
    _colour_buffers.clear();
}

render_target_t offscreen_render_target_t::render_target() {
    render_target_t target(
        [this](VkRect2D rect) { return begin(rect); },
        [this](render_target_t::wait_list_t waits, render_target_t::signal_list_t signals) {
            end(std::move(waits), std::move(signals));
        },
        _extent, _slots.size(), false, {1.0f, 1.0f});
    // Drawn in passes of the images' own format, whatever the drawing code's default.
    target.color_format = _format;
    target.keep = [this](render_target_t::owners_t& owners) { keep(owners); };
    target.wait_frames = [this] { wait_frames(); };
    return target;
}

// An open slot must be skipped: begin has reset its fence and only end submits the work that
// signals it, so waiting here would hang.
void offscreen_render_target_t::wait_frames() {
    for (auto& slot : _slots)
        if (!slot->scope)
            slot->fence.wait(no_timeout);
}

// The wait comes first because the GPU may still be using the slot's command buffer, image and
// owners from the previous lap of the ring. Only then may the owners be released, the fence reset
// and recording restarted.
render_scope_t offscreen_render_target_t::begin(VkRect2D rect) {
    auto& slot = *_slots.at(_current);
    if (slot.scope)
        throw std::runtime_error("double begin in vulkan::offscreen_render_target_t");
    slot.fence.wait(no_timeout);
    slot.owners.clear();
    slot.fence.reset();
    slot.scope.emplace(slot.commands.begin(VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT));
    if (slot.pre_record)
        slot.pre_record(*slot.scope);
    std::optional<device_memory_t::external_info_t> external;
    if (_handle_type && _current < _colour_buffers.size())
        if (const auto* memory = _colour_buffers[_current].image.memory())
            external = memory->external_info(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
    // The result refers to the scope stored in the slot, so it must not be used after end, which
    // destroys that scope.
    return render_scope_t{*slot.scope, _current, slot.image_view, _extent, rect, external, false};
}

// Records the slot's closing barriers and copy before ending the command buffer, then submits with
// the caller's semaphores followed by the slot's own, which are added anew on every lap.
void offscreen_render_target_t::end(render_target_t::wait_list_t waits,
                                    render_target_t::signal_list_t signals) {
    auto& slot = *_slots.at(_current);
    if (!slot.scope)
        throw std::runtime_error("finish before begin in vulkan::offscreen_render_target_t");
    if (slot.post_record)
        slot.post_record(*slot.scope, slot.readback_buffer.get());
    const auto commands = slot.scope->end();
    slot.scope.reset();
    waits.insert(waits.end(), slot.sync_points.waits.begin(), slot.sync_points.waits.end());
    signals.insert(signals.end(), slot.sync_points.signals.begin(), slot.sync_points.signals.end());
    try {
        slot.queue->submit(commands, waits, signals, slot.fence.get());
    } catch (...) {
        // Nothing was submitted: no fence wait would ever release them.
        slot.owners.clear();
        throw;
    }
    _current = (_current + 1) % _slots.size();
    _ended = true;
    // Capped at the depth because a further frame overwrites the oldest unread one. With 3 slots
    // and 4 unread frames, _current is 1 and _finished stays 3, so the oldest left is the second
    // frame, in slot 1.
    _finished = std::min(_finished + 1, _slots.size());
}

// The owners stay with the slot until its frame is read or consumed, begin reuses the slot, or the
// target is destroyed.
void offscreen_render_target_t::keep(render_target_t::owners_t& owners) {
    auto& slot = *_slots.at(_current);
    if (!slot.scope)
        throw std::runtime_error("keep before begin in vulkan::offscreen_render_target_t");
    keep_owners(owners, slot.owners);
}

// Picks the slot of the oldest unread frame and counts it as taken, without waiting for the GPU;
// callers wait on its fence. Without `any` the ring must be full, so with 3 slots a frame is
// handed out only while 3 are unread.
std::optional<std::size_t> offscreen_render_target_t::take_oldest(bool any) {
    const std::size_t n = _slots.size();
    const std::size_t threshold = any ? 1 : n;
    // The second test matters for a ring without slots, where the threshold can be 0 and the
    // modulo below would divide by zero.
    if (_finished < threshold || _finished == 0)
        return std::nullopt;
    // Adding n first keeps the unsigned subtraction from wrapping, as _finished is at most n. With
    // n = 3, _current = 1 and _finished = 2 this gives slot 2; the newer frame is in slot 0.
    const std::size_t index = (n + _current - _finished) % n;
    --_finished;
    return index;
}

// Like read_bgra but without copying: for callers that use the slot's image itself. The image
// keeps its content only until begin comes round to that slot again.
std::optional<std::size_t> offscreen_render_target_t::consume_read_slot(bool any) {
    const auto index = take_oldest(any);
    if (index) {
        _slots[*index]->fence.wait(no_timeout);
        _slots[*index]->owners.clear();
    }
    return index;
}

std::optional<bgra_image_t> offscreen_render_target_t::read_bgra(bool any) {
    const auto index = take_oldest(any);
    if (!index)
        return std::nullopt;
    auto& slot = *_slots[*index];
    if (!slot.readback_buffer)
        throw std::runtime_error("no readback enabled");
    // The fence wait must precede the invalidate, which only covers writes the GPU has already
    // finished.
    slot.fence.wait(no_timeout);
    slot.owners.clear();
    if (slot.needs_invalidate)
        slot.mapping->invalidate();
    bgra_image_t image{_extent.width, _extent.height, std::size_t{_extent.width} * 4, {}};
    const auto* bytes = static_cast<const uint8_t*>(slot.mapping->data());
    // Copied out of the mapping because a later frame in this slot overwrites the buffer.
    image.pixels.assign(bytes, bytes + image.row_bytes * image.height);
    return image;
}

VkImage offscreen_render_target_t::image(std::size_t index) const {
    return _colour_buffers.at(index).image.get();
}

// The flag is needed because _current is 0 both before the first frame and after a full lap. After
// a lap of 3 slots the result is (0 + 3 - 1) % 3 = 2.
std::optional<std::size_t> offscreen_render_target_t::last_ended() const {
    if (!_ended)
        return std::nullopt;
    return (_current + _slots.size() - 1) % _slots.size();
}

// Takes effect at the slot's next begin; a frame already open was given the old view. An index
// outside the ring throws std::out_of_range.
void offscreen_render_target_t::set_texture(std::size_t index, VkImageView view) {
    _slots.at(index)->image_view = view;
}

} // namespace my_vulkan::helpers
