#pragma once

// A render target without a window: a ring of slots, each with its colour image (made here or
// given), command buffer and fence, and optionally a mapped buffer every finished frame is copied
// into for the CPU to read back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/memory.hpp"
#include "my_vulkan/sync.hpp"

namespace my_vulkan::helpers {

// Rows of 4-byte pixels in the target's byte order, tightly packed.
struct bgra_image_t {
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t row_bytes = 0;
    std::vector<uint8_t> pixels;
};

class offscreen_render_target_t {
public:
    struct sync_points_t {
        std::vector<queue_reference_t::wait_semaphore_info_t> waits;
        std::vector<VkSemaphore> signals;
    };

    // Own images, one per slot. The sync-point list is empty or has one entry per slot.
    offscreen_render_target_t(device_t& device, VkFormat format, VkExtent2D extent, bool readback,
                              std::size_t depth,
                              std::optional<VkExternalMemoryHandleTypeFlagBits> handle_type = std::nullopt,
                              std::vector<sync_points_t> sync_points = {});
    // One slot per given view, in order; no read-back.
    offscreen_render_target_t(device_t& device, std::vector<VkImageView> views, VkExtent2D extent);
    ~offscreen_render_target_t();
    offscreen_render_target_t(const offscreen_render_target_t&) = delete;
    offscreen_render_target_t& operator=(const offscreen_render_target_t&) = delete;

    // Callbacks refer to this object, which must outlive every copy.
    render_target_t render_target();

    // The oldest finished frame once `any` (one) or all slots' worth of frames have ended.
    std::optional<bgra_image_t> read_bgra(bool any);
    std::optional<std::size_t> consume_read_slot(bool any);
    void set_texture(std::size_t index, VkImageView view);

    std::size_t depth() const { return _slots.size(); }
    // The colour image of an own slot.
    VkImage image(std::size_t index) const;
    // The slot the last ended frame was drawn into; none before the first end.
    std::optional<std::size_t> last_ended() const;
    VkExtent2D extent() const { return _extent; }
    const std::vector<VkDescriptorImageInfo>& texture_descriptors() const { return _descriptors; }

    render_scope_t begin(VkRect2D rect);
    void end(render_target_t::wait_list_t waits, render_target_t::signal_list_t signals);
    // Keeps the owners with the open frame's fence; the list comes back empty.
    void keep(render_target_t::owners_t& owners);
    // Waits for the fences of the submitted frames; an open frame has submitted nothing.
    void wait_frames();

private:
    struct color_buffer_t;
    struct slot_t;

    std::optional<std::size_t> take_oldest(bool any);

    VkExtent2D _extent{};
    // Of the own images; unknown for given views.
    std::optional<VkFormat> _format;
    std::optional<VkExternalMemoryHandleTypeFlagBits> _handle_type;
    std::vector<color_buffer_t> _colour_buffers;
    std::vector<VkDescriptorImageInfo> _descriptors;
    std::vector<std::unique_ptr<slot_t>> _slots;
    std::size_t _current = 0;
    std::size_t _finished = 0;
    bool _ended = false;
};

} // namespace my_vulkan::helpers
