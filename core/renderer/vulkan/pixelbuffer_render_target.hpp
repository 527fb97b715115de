#pragma once

// A render target whose finished frames are handed out as 'BGRA' pixel buffers. The buffers'
// storage is Vulkan memory: a linear image the frame is drawn into where the device can render
// to one of the buffer's row pitch, else a host-visible buffer the frame's image is copied into
// on the GPU before its fence. No pixel passes through the CPU.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/image.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "videotools/scrubber/decode/decoded_frame.hpp"

namespace korvane::vulkan {

// A new width × height 'BGRA' buffer with storage from the pool (plain memory without one).
// Failure is logged and thrown.
pixel_buffer_guard_t
make_pixel_buffer(VkExtent2D extent, const std::shared_ptr<platform::video::pixel_storage_pool_t>& pool = {});

class pixelbuffer_render_target_t {
public:
    struct options_t {
        // Render into images of the target's own and copy them into buffers, even where the
        // device could render into the buffers' memory.
        bool force_copy = false;
    };

    // The render pass is not used: the drawing code builds its own for the reported format.
    pixelbuffer_render_target_t(my_vulkan::device_t& device, VkRenderPass render_pass, VkExtent2D extent,
                                std::size_t depth, options_t options);
    pixelbuffer_render_target_t(my_vulkan::device_t& device, VkRenderPass render_pass, VkExtent2D extent,
                                std::size_t depth)
        : pixelbuffer_render_target_t(device, render_pass, extent, depth, options_t{}) {}
    ~pixelbuffer_render_target_t();
    pixelbuffer_render_target_t(const pixelbuffer_render_target_t&) = delete;
    pixelbuffer_render_target_t& operator=(const pixelbuffer_render_target_t&) = delete;

    // Depth N, not flipped, scale (1, 1), the whole extent; B8G8R8A8 ending in GENERAL. Its
    // callbacks refer to this object, which must outlive every copy.
    my_vulkan::helpers::render_target_t render_target();

    // The buffer of the oldest finished frame once all N slots hold ended, unread frames, complete
    // in memory and never written again here; else empty.
    pixel_buffer_guard_t consume_pixelbuffer();

    VkExtent2D extent() const { return _extent; }
    // How many slots draw into their buffer's own memory (the rest are copied).
    std::size_t direct_slots() const;

private:
    struct slot_t;

    // Gives the slot a fresh buffer, and the offscreen target the view it is drawn through.
    void attach(std::size_t index, pixel_buffer_guard_t buffer);
    void record_transfer(my_vulkan::command_buffer_t::scope_t& scope, std::size_t index);

    my_vulkan::device_t& _device;
    VkExtent2D _extent{};
    options_t _options;
    std::shared_ptr<platform::video::pixel_storage_pool_t> _pool;
    std::vector<std::unique_ptr<slot_t>> _slots;
    std::unique_ptr<my_vulkan::helpers::offscreen_render_target_t> _offscreen;
    my_vulkan::command_buffer_t::scope_t* _open = nullptr;
    std::size_t _open_index = 0;
};

} // namespace korvane::vulkan
