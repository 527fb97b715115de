#pragma once

// Frames on a render target through one standard colour render pass ending in PRESENT_SRC_KHR,
// with a framebuffer per image view, each frame cleared first.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/pipeline.hpp"

namespace vulkan_test {

class frame_drawer_t {
public:
    frame_drawer_t(VkDevice device, VkFormat format, my_vulkan::helpers::render_target_t target)
        : _device(device), _target(std::move(target)),
          _pass(device, format, VK_FORMAT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ATTACHMENT_LOAD_OP_CLEAR) {}

    VkRenderPass render_pass() const { return _pass.get(); }

    // Clears to the colour (red, green, blue, alpha in 0..1), runs the recording and ends.
    void frame(std::array<float, 4> clear,
               const std::function<void(my_vulkan::helpers::render_scope_t&)>& record = {}) {
        auto scope = _target.begin(_target.rect());
        if (scope.recreated)
            _framebuffers.clear();
        auto& framebuffer = _framebuffers[scope.image_view];
        if (!framebuffer)
            framebuffer = std::make_unique<my_vulkan::framebuffer_t>(
                _device, _pass.get(), std::vector{scope.image_view}, scope.extent);
        VkClearValue value{};
        value.color = {{clear[0], clear[1], clear[2], clear[3]}};
        scope.scope.begin_render_pass(_pass.get(), framebuffer->get(), {{0, 0}, scope.extent},
                                      std::span(&value, 1), VK_SUBPASS_CONTENTS_INLINE);
        if (record)
            record(scope);
        scope.scope.end_render_pass();
        _target.end({}, {});
    }

private:
    VkDevice _device;
    my_vulkan::helpers::render_target_t _target;
    my_vulkan::render_pass_t _pass;
    std::map<VkImageView, std::unique_ptr<my_vulkan::framebuffer_t>> _framebuffers;
};

} // namespace vulkan_test
