#pragma once

// Everything needed to render frames into a swap chain: per-image views, command buffers and
// render-finished semaphores, per-frame acquisition semaphores and fences, the acquire, record,
// submit and present cycle, and recreation at a new size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/commands.hpp"
#include "my_vulkan/helpers/render_target.hpp"
#include "my_vulkan/swap_chain.hpp"
#include "my_vulkan/sync.hpp"

namespace my_vulkan::helpers {

// Throws "swap chain acquisition failed: " and the failure's name.
[[noreturn]] void throw_acquisition_failure(acquisition_failure_t failure);
// Logs "presentation failure: " and the name of any outcome but none and suboptimal.
void report_presentation(std::optional<acquisition_failure_t> outcome);

class standard_swap_chain_t {
public:
    struct pipeline_resources_t {
        image_view_t view;
        command_buffer_t commands;
        // Signalled by the submission of this image, waited on by its presentation.
        semaphore_t render_finished;
        // The fence of the frame that last submitted this image's commands, if any.
        fence_t* last_fence = nullptr;
    };
    struct frame_sync_points_t {
        semaphore_t image_available;
        fence_t in_flight;
        // What the frame's submission refers to: released once in_flight has been waited on.
        render_target_t::owners_t owners;
    };

    class working_set_t {
    public:
        working_set_t(standard_swap_chain_t& owner, std::size_t frame, uint32_t image_index,
                      command_buffer_t::scope_t scope)
            : _owner(&owner), _frame(frame), _image_index(image_index), _scope(std::move(scope)) {}

        uint32_t image_index() const { return _image_index; }
        command_buffer_t::scope_t& scope() { return _scope; }
        // Submits the frame after its image is available and presents it after the submission.
        std::optional<acquisition_failure_t> finish(render_target_t::wait_list_t waits,
                                                    render_target_t::signal_list_t signals);
        // Keeps the owners with this frame's fence; the list comes back empty.
        void keep(render_target_t::owners_t& owners);

    private:
        standard_swap_chain_t* _owner;
        std::size_t _frame;
        uint32_t _image_index;
        command_buffer_t::scope_t _scope;
    };

    standard_swap_chain_t(device_t& device, VkSurfaceKHR surface, VkExtent2D wanted);
    ~standard_swap_chain_t();
    standard_swap_chain_t(const standard_swap_chain_t&) = delete;
    standard_swap_chain_t& operator=(const standard_swap_chain_t&) = delete;

    VkExtent2D extent() const { return _chain->extent(); }
    VkFormat color_format() const { return _chain->format(); }
    std::size_t depth() const { return _images.size(); }
    std::size_t frames_in_flight() const { return _frames.size(); }

    // Waits for the device, then rebuilds the chain at the new size; the next render scope
    // reports it once.
    void update(VkExtent2D wanted);
    // A working set, or the failure of the acquisition (a suboptimal image counts as acquired).
    std::pair<std::optional<working_set_t>, std::optional<acquisition_failure_t>> acquire();

    // Waits for the frames in flight: a fence is reset only right before its frame's submission.
    void wait_frames();

    // Callbacks refer to this object, which must outlive every copy.
    render_target_t
    render_target(std::optional<VkExternalMemoryHandleTypeFlagBits> handle_type = std::nullopt);

private:
    pipeline_resources_t make_resources(std::size_t index);

    device_t& _device;
    VkSurfaceKHR _surface;
    std::unique_ptr<swap_chain_t> _chain;
    queue_reference_t& _graphics;
    queue_reference_t& _present;
    command_pool_t _pool;
    std::vector<pipeline_resources_t> _images;
    std::vector<frame_sync_points_t> _frames;
    std::size_t _next_frame = 0;
    bool _recreated = false;
};

} // namespace my_vulkan::helpers
