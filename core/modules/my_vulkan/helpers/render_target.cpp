#include "my_vulkan/helpers/render_target.hpp"

#include <utility>

namespace my_vulkan::helpers {

render_target_t::render_target_t(begin_t begin, end_t end, VkExtent2D extent, std::size_t depth, bool flip_y,
                                 glm::vec2 scale)
    : render_target_t(
          std::move(begin), std::move(end), depth, flip_y,
          [extent] {
              return VkRect2D{{0, 0}, extent};
          },
          scale) {}

render_target_t::render_target_t(begin_t begin, end_t end, std::size_t depth, bool flip_y, rect_t rect,
                                 glm::vec2 scale)
    : begin(std::move(begin)), end(std::move(end)), depth(depth), flip_y(flip_y), rect(std::move(rect)),
      scale(scale) {}

render_target_t render_target_t::with_begin(begin_t new_begin) const {
    return render_target_t(std::move(new_begin), end, depth, flip_y, rect, scale);
}

render_target_t render_target_t::with_callback(std::function<void()> callback) const {
    auto wrapped = [end = end, callback = std::move(callback)](wait_list_t waits, signal_list_t signals) {
        end(std::move(waits), std::move(signals));
        callback();
    };
    return render_target_t(begin, std::move(wrapped), depth, flip_y, rect, scale);
}

} // namespace my_vulkan::helpers
