#pragma once

// The rendering context of a player view: the decoders' frame context, then the colour format of
// the view's targets.

#include <vulkan/vulkan.h>

#include "videotools/scrubber/frames/color_texture_info.hpp"

namespace korvane::vulkan {

struct render_context_t : frame_context_t<VkDescriptorImageInfo> {
    VkFormat color_format = VK_FORMAT_UNDEFINED;
};

} // namespace korvane::vulkan
