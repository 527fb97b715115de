/*
 * Records a cleared frame on whatever image the target supplies and lets a callback add its draws
 * inside the render pass. Framebuffers are built on first use and cached by image view, so a
 * target that cycles through images gets one for each. When the target reports that it was
 * recreated, the cache is emptied before the lookup. A depth device given at construction is what
 * adds the second attachment and its clear value.
 */
#pragma once

// Frames on a render target through one standard colour render pass ending in PRESENT_SRC_KHR,
// with a framebuffer per image view, each frame cleared first; with a depth format the pass also
// has a depth attachment, cleared to 1.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/image.hpp"
#include "my_vulkan/pipeline.hpp"

namespace vulkan_test {

class frame_drawer_t {
public:
    frame_drawer_t(VkDevice device, VkFormat format, my_vulkan::helpers::render_target_t target)
        : _device(device), _target(std::move(target)),
          _pass(device, format, VK_FORMAT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ATTACHMENT_LOAD_OP_CLEAR) {}
    // Keeps a pointer to the device, which is used later to create depth images, so the device has
    // to outlive the drawer.
    frame_drawer_t(my_vulkan::device_t& device, VkFormat format, VkFormat depth_format,
                   my_vulkan::helpers::render_target_t target)
        : _device(device.get()), _depth_device(&device), _depth_format(depth_format),
          _target(std::move(target)), _pass(device.get(), format, depth_format,
                                            VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ATTACHMENT_LOAD_OP_CLEAR) {}

    VkRenderPass render_pass() const { return _pass.get(); }

    // Clears to the colour (red, green, blue, alpha in 0..1), runs the recording and ends.
    void frame(std::array<float, 4> clear,
               const std::function<void(my_vulkan::helpers::render_scope_t&)>& record = {}) {
        auto scope = _target.begin(_target.rect());
        // Old framebuffers refer to views of the earlier images, and a new view could reuse an old
        // handle and hit a stale entry.
        if (scope.recreated)
            _framebuffers.clear();
        // Inserts an empty pointer for a view not seen before, which is what triggers the build
        // below.
        auto& framebuffer = _framebuffers[scope.image_view];
        if (!framebuffer) {
            // Colour is attachment 0 and depth attachment 1; the clear values follow the same
            // order.
            std::vector<VkImageView> attachments{scope.image_view};
            if (_depth_device) {
                auto& depth = _depth[scope.image_view];
                depth = std::make_unique<depth_t>(*_depth_device, _depth_format, scope.extent);
                attachments.push_back(depth->view.get());
            }
            framebuffer =
                std::make_unique<my_vulkan::framebuffer_t>(_device, _pass.get(), attachments, scope.extent);
        }
        std::array<VkClearValue, 2> values{};
        values[0].color = {{clear[0], clear[1], clear[2], clear[3]}};
        // Passed on only with a depth attachment; without one the span holds just the colour
        // value.
        values[1].depthStencil = {1.0f, 0};
        scope.scope.begin_render_pass(_pass.get(), framebuffer->get(), {{0, 0}, scope.extent},
                                      std::span(values.data(), _depth_device ? 2 : 1),
                                      VK_SUBPASS_CONTENTS_INLINE);
        if (record)
            record(scope);
        scope.scope.end_render_pass();
        _target.end({}, {});
    }

private:
    struct depth_t {
        depth_t(my_vulkan::device_t& device, VkFormat format, VkExtent2D extent)
            : image(device, {extent.width, extent.height, 1}, format,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
              view(image.view(VK_IMAGE_ASPECT_DEPTH_BIT)) {}
        // Declared before the view, which is made from it and is destroyed first.
        my_vulkan::image_t image;
        my_vulkan::image_view_t view;
    };

    VkDevice _device;
    my_vulkan::device_t* _depth_device = nullptr;
    VkFormat _depth_format = VK_FORMAT_UNDEFINED;
    my_vulkan::helpers::render_target_t _target;
    my_vulkan::render_pass_t _pass;
    std::map<VkImageView, std::unique_ptr<depth_t>> _depth;
    std::map<VkImageView, std::unique_ptr<my_vulkan::framebuffer_t>> _framebuffers;
};

} // namespace vulkan_test
