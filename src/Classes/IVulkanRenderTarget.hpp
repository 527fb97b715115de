#pragma once

// Something a player view can draw into besides its own picture: a window's view or a capture.

#include "my_vulkan/helpers/render_target.hpp"

class IVulkanRenderTarget {
public:
    virtual ~IVulkanRenderTarget() = default;
    virtual my_vulkan::helpers::render_target_t render_target() = 0;
};
