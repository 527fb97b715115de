/*
 * Renders off screen and passes each finished pixel buffer to the callback with its time in
 * milliseconds. The render target calls deliver through the wrapped interface; deliver fetches the
 * buffer and stamps it relative to the first one delivered.
 */
#include "Classes/VulkanCaptureTarget.hpp"

#include "my_vulkan/formats.hpp"

#include <chrono>
#include <cmath>

namespace {

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

VulkanCaptureTarget::VulkanCaptureTarget(double width, double height, my_vulkan::device_t& device,
                                         callback_t callback)
    : _callback(std::move(callback)) {
    // Fractions are dropped: 1919.9 becomes 1919.
    const VkExtent2D extent{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    _render_pass = std::make_unique<my_vulkan::render_pass_t>(
        device.get(), VK_FORMAT_B8G8R8A8_UNORM, my_vulkan::find_depth_format(device.physical_device()),
        VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    // Two slots: a frame comes out once the next one was submitted.
    _render_target = std::make_unique<korvane::vulkan::pixelbuffer_render_target_t>(
        device, _render_pass->get(), extent, 2);
    _interface = _render_target->render_target().with_callback([this] { deliver(); });
}

// The render pass goes last, since the target was built on its handle.
VulkanCaptureTarget::~VulkanCaptureTarget() {
    _render_target.reset();
    _interface.reset();
    _render_pass.reset();
}

void VulkanCaptureTarget::deliver() {
    // May be empty while no frame is ready; returning before the clock is read keeps time zero at
    // the first real frame.
    const korvane::pixel_buffer_guard_t buffer = _render_target->consume_pixelbuffer();
    if (!buffer)
        return;
    const double now = wall_seconds();
    if (!_first_frame_time)
        _first_frame_time = now;
    // Rounded to nearest: 0.0336 s gives 34.
    const auto milliseconds = static_cast<std::int64_t>(std::llround((now - *_first_frame_time) * 1000.0));
    if (_callback)
        _callback(buffer, milliseconds);
}
