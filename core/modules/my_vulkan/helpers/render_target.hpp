#pragma once

// A render target as a copyable value of callbacks: the swap chain of a window, an offscreen
// target and a pixel-buffer target all present themselves this way to the drawing code.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/memory.hpp"

namespace my_vulkan::helpers {

// One opened frame of a target.
struct render_scope_t {
    command_buffer_t::scope_t& scope;
    std::size_t index = 0; // 0 <= index < the target's depth
    VkImageView image_view = VK_NULL_HANDLE;
    VkExtent2D extent{};
    VkRect2D rect{};
    std::optional<device_memory_t::external_info_t> external_memory;
    bool recreated = false; // the target's images were rebuilt: drop cached framebuffers
};

struct render_target_t {
    using wait_list_t = std::vector<queue_reference_t::wait_semaphore_info_t>;
    using signal_list_t = std::vector<VkSemaphore>;
    using begin_t = std::function<render_scope_t(VkRect2D)>;
    using end_t = std::function<void(wait_list_t, signal_list_t)>;
    using rect_t = std::function<VkRect2D()>;
    // What a frame's commands refer to, kept alive until the GPU is done with the frame.
    using owners_t = std::vector<std::shared_ptr<const void>>;
    using keep_t = std::function<void(owners_t&)>;
    using wait_t = std::function<void()>;

    // The rectangle is (0, 0) and the extent on every call.
    render_target_t(begin_t begin, end_t end, VkExtent2D extent, std::size_t depth, bool flip_y,
                    glm::vec2 scale);
    render_target_t(begin_t begin, end_t end, std::size_t depth, bool flip_y, rect_t rect, glm::vec2 scale);

    // A copy with another begin, enabled again.
    render_target_t with_begin(begin_t new_begin) const;
    // A copy whose end runs this end with the same lists, then the callback; enabled again.
    render_target_t with_callback(std::function<void()> callback) const;

    begin_t begin;
    end_t end;
    std::size_t depth = 1;
    bool flip_y = false;
    rect_t rect;
    glm::vec2 scale{1.0f, 1.0f};
    // What the target's images are and the layout a frame leaves them in; the drawing code's
    // own choice where empty.
    std::optional<VkFormat> color_format;
    std::optional<VkImageLayout> final_layout;
    bool enabled = true;
    // Between begin and end: takes the owners into the open frame, released once that frame's
    // fence has signalled, and leaves the list empty (swapped for an idle list of the target, so
    // steady frames allocate nothing). A target without it cannot hold them past its end.
    keep_t keep;
    // Returns once the GPU is done with every frame this target submitted. A target without it
    // is waited for with the whole device.
    wait_t wait_frames;

    // Copies, and copies with other callbacks, are the same target: what lists of targets
    // find a target by.
    bool same_target(const render_target_t& other) const noexcept { return identity == other.identity; }

private:
    std::shared_ptr<const char> identity = std::make_shared<const char>();
};

// Moves the owners onto a frame's list; the caller's list comes back empty.
void keep_owners(render_target_t::owners_t& owners, render_target_t::owners_t& kept);

} // namespace my_vulkan::helpers
