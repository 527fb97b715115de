#pragma once

// A render target over two offscreen targets: it draws into the first until switched, then into
// the second, whose first begin after the switch reports its images recreated.

#include <utility>

#include <vulkan/vulkan.h>

#include "my_vulkan/helpers/offscreen_render_target.hpp"

namespace vulkan_test {

struct switching_target_t {
    switching_target_t(my_vulkan::device_t& device, VkFormat format, VkExtent2D extent)
        : old_images(device, format, extent, true, 1), new_images(device, format, extent, true, 1),
          target(
              [this](VkRect2D rect) {
                  if (!switched)
                      return old_images.begin(rect);
                  auto opened = new_images.begin(rect);
                  opened.recreated = std::exchange(report, false);
                  return opened;
              },
              [this](my_vulkan::helpers::render_target_t::wait_list_t waits,
                     my_vulkan::helpers::render_target_t::signal_list_t signals) {
                  (switched ? new_images : old_images).end(std::move(waits), std::move(signals));
              },
              extent, 1, false, {1, 1}) {}
    switching_target_t(const switching_target_t&) = delete;
    switching_target_t& operator=(const switching_target_t&) = delete;

    // From the next begin on, into the new images.
    void switch_images() { switched = report = true; }

    my_vulkan::helpers::offscreen_render_target_t old_images;
    my_vulkan::helpers::offscreen_render_target_t new_images;
    bool switched = false;
    bool report = false;
    my_vulkan::helpers::render_target_t target;
};

} // namespace vulkan_test
