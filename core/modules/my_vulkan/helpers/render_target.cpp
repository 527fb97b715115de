/*
 * Builds render targets and derives copies that differ in one callback but keep the same identity,
 * and moves frame owners between lists.
 */
#include "my_vulkan/helpers/render_target.hpp"

#include <iterator>
#include <utility>

namespace my_vulkan::helpers {

// The extent is captured by value, so this target's rectangle does not follow a later resize.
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

// The constructor takes only some of the fields, so the rest are copied by hand; a new field must
// be added here and in with_callback. `enabled` is left at its default.
render_target_t render_target_t::with_begin(begin_t new_begin) const {
    render_target_t copy(std::move(new_begin), end, depth, flip_y, rect, scale);
    copy.keep = keep;
    copy.wait_frames = wait_frames;
    copy.color_format = color_format;
    copy.final_layout = final_layout;
    copy.identity = identity;
    return copy;
}

// The callback runs after end has returned, and not at all if end throws.
render_target_t render_target_t::with_callback(std::function<void()> callback) const {
    auto wrapped = [end = end, callback = std::move(callback)](wait_list_t waits, signal_list_t signals) {
        end(std::move(waits), std::move(signals));
        callback();
    };
    render_target_t copy(begin, std::move(wrapped), depth, flip_y, rect, scale);
    copy.keep = keep;
    copy.wait_frames = wait_frames;
    copy.color_format = color_format;
    copy.final_layout = final_layout;
    copy.identity = identity;
    return copy;
}

void keep_owners(render_target_t::owners_t& owners, render_target_t::owners_t& kept) {
    if (kept.empty())
        kept.swap(owners);
    else
        kept.insert(kept.end(), std::make_move_iterator(owners.begin()),
                    std::make_move_iterator(owners.end()));
    // Moving from the elements leaves empty pointers behind in the caller's list; this removes
    // them.
    owners.clear();
}

} // namespace my_vulkan::helpers
