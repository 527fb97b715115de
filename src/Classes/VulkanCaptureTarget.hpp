#pragma once

// An offscreen target a player view draws into like into its window: every finished frame comes
// out as a 'BGRA' pixel buffer, handed to the callback with its time in milliseconds since the
// first frame that came out. The buffers' storage is the memory the frames were drawn into.
//
// Delivery runs after each frame's end on the drawing thread, under the player view's lock: the
// callback is quick and never calls back into the view. The buffer is lent for the call; one
// kept longer is kept by copying the guard. Detach the target from every view before it goes.

#include "Classes/IVulkanRenderTarget.hpp"

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/pipeline.hpp"
#include "renderer/vulkan/pixelbuffer_render_target.hpp"
#include "videotools/scrubber/decode/decoded_frame.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VulkanCaptureTarget : public IVulkanRenderTarget {
public:
    using callback_t =
        std::function<void(const korvane::pixel_buffer_guard_t& buffer, std::int64_t milliseconds)>;

    // The resolution's parts are truncated to whole pixels.
    VulkanCaptureTarget(double width, double height, my_vulkan::device_t& device, callback_t callback);
    ~VulkanCaptureTarget() override;
    VulkanCaptureTarget(const VulkanCaptureTarget&) = delete;
    VulkanCaptureTarget& operator=(const VulkanCaptureTarget&) = delete;

    my_vulkan::helpers::render_target_t render_target() override { return *_interface; }
    VkExtent2D extent() const { return _render_target->extent(); }

private:
    void deliver();

    std::unique_ptr<korvane::vulkan::pixelbuffer_render_target_t> _render_target;
    std::unique_ptr<my_vulkan::render_pass_t> _render_pass;
    std::optional<my_vulkan::helpers::render_target_t> _interface;
    callback_t _callback;
    std::optional<double> _first_frame_time;
};
