/*
 * Drives a window's swap chain with two sets of resources. Frames are used in turn and hold the
 * acquire semaphore, the fence and the owners; images are used by the index the chain returns and
 * hold the view, command buffer and finish semaphore. acquire joins one of each into a working
 * set, and finish submits and presents it. render_target wraps that pair as begin and end
 * callbacks, while update rebuilds the chain and tells the next begin through _recreated.
 */
#include "my_vulkan/helpers/standard_swap_chain.hpp"

#include <stdexcept>
#include <string>

#include "my_vulkan/device.hpp"
#include "utils/log.hpp"

namespace my_vulkan::helpers {

void throw_acquisition_failure(acquisition_failure_t failure) {
    throw std::runtime_error(std::string("swap chain acquisition failed: ") + to_string(failure));
}

// A suboptimal result still means the image was presented, so it is passed over; other failures
// are logged and not thrown.
void report_presentation(std::optional<acquisition_failure_t> outcome) {
    if (outcome && *outcome != acquisition_failure_t::suboptimal)
        korvane::log_message(std::string("presentation failure: ") + to_string(*outcome));
}

standard_swap_chain_t::standard_swap_chain_t(device_t& device, VkSurfaceKHR surface, VkExtent2D wanted)
    : _device(device), _surface(surface), _chain(std::make_unique<swap_chain_t>(device, surface, wanted)),
      _graphics(device.graphics_queue()), _present(device.present_queue()), _pool(device.get(), _graphics) {
    const std::size_t count = _chain->images().size();
    _images.reserve(count);
    _frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        _images.push_back(make_resources(i));
        // The fence starts signalled so that the first acquire does not wait for a submission that
        // never happened.
        _frames.push_back({semaphore_t(device, 0), fence_t(device.get(), VK_FENCE_CREATE_SIGNALED_BIT), {}});
    }
}

standard_swap_chain_t::~standard_swap_chain_t() {
    // A frame holding owners was submitted or never reset its fence: the wait ends either way.
    for (auto& frame : _frames)
        if (!frame.owners.empty()) {
            frame.in_flight.wait(no_timeout);
            frame.owners.clear();
        }
}

// A null last_fence means that no submission has used this image's command buffer yet.
standard_swap_chain_t::pipeline_resources_t standard_swap_chain_t::make_resources(std::size_t index) {
    return {_chain->images()[index].view(VK_IMAGE_ASPECT_COLOR_BIT), _pool.make_buffer(),
            semaphore_t(_device, 0), nullptr};
}

// The device must be idle before owners, command buffers and the chain are dropped, since
// submitted frames may still use them.
void standard_swap_chain_t::update(VkExtent2D wanted) {
    _device.wait_idle();
    for (auto& frame : _frames)
        frame.owners.clear();
    // Destroyed before the new one is built: assigning directly would create the second chain
    // while the first still held the surface.
    _chain.reset();
    _chain = std::make_unique<swap_chain_t>(_device, _surface, wanted);
    const std::size_t count = _chain->images().size();
    // The new chain may have another image count: grow or shrink the per-image list to it.
    if (_images.size() > count)
        _images.erase(_images.begin() + static_cast<std::ptrdiff_t>(count), _images.end());
    for (std::size_t i = 0; i < _images.size(); ++i) {
        _images[i].commands.reset();
        _images[i].view = _chain->images()[i].view(VK_IMAGE_ASPECT_COLOR_BIT);
        _images[i].last_fence = nullptr;
    }
    while (_images.size() < count)
        _images.push_back(make_resources(_images.size()));
    _recreated = true;
}

// Returns either a working set or a failure. On failure _next_frame has not moved, so the next
// call tries the same frame again.
std::pair<std::optional<standard_swap_chain_t::working_set_t>, std::optional<acquisition_failure_t>>
standard_swap_chain_t::acquire() {
    const std::size_t frame = _next_frame;
    auto& sync = _frames[frame];
    // The frame's previous submission is done, so its semaphore may be signalled again. The
    // fence is reset only right before the next submission: a frame that is never ended leaves
    // it signalled and no later wait hangs on it.
    sync.in_flight.wait(no_timeout);
    sync.owners.clear();
    const auto acquired = _chain->acquire_next_image(sync.image_available.get());
    if (!acquired.index)
        return {std::nullopt, acquired.failure};
    auto& image = _images.at(*acquired.index);
    // Images may come back out of their cyclic order: the last submission using this image's
    // command buffer must be done before the buffer is reset.
    if (image.last_fence)
        image.last_fence->wait(no_timeout);
    image.commands.reset();
    auto scope = image.commands.begin(VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
    _next_frame = (frame + 1) % _frames.size();
    return {working_set_t(*this, frame, *acquired.index, std::move(scope)), std::nullopt};
}

std::optional<acquisition_failure_t>
standard_swap_chain_t::working_set_t::finish(render_target_t::wait_list_t waits,
                                             render_target_t::signal_list_t signals) {
    auto& owner = *_owner;
    auto& sync = owner._frames[_frame];
    auto& image = owner._images.at(_image_index);
    const auto commands = _scope.end();
    // Only colour output waits for the image, so earlier stages may run before it is available.
    waits.push_back({sync.image_available.get(), VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT});
    // This semaphore belongs to the image, not the frame: presentation waits on it without a
    // fence, and getting the same image back is what shows that it can be used again.
    signals.push_back(image.render_finished.get());
    sync.in_flight.reset();
    try {
        owner._graphics.submit(commands, waits, signals, sync.in_flight.get());
    } catch (...) {
        // Nothing was submitted: no fence wait would ever release them.
        sync.owners.clear();
        throw;
    }
    // Points into _frames, whose elements must therefore stay where they are. It is set only after
    // a successful submit, so acquire waits on a fence that real work will signal.
    image.last_fence = &sync.in_flight;
    const VkSemaphore rendered = image.render_finished.get();
    return owner._present.present({owner._chain->get(), _image_index}, std::span(&rendered, 1));
}

void standard_swap_chain_t::working_set_t::keep(render_target_t::owners_t& owners) {
    keep_owners(owners, _owner->_frames[_frame].owners);
}

render_target_t standard_swap_chain_t::render_target(std::optional<VkExternalMemoryHandleTypeFlagBits>) {
    // Shared by the callbacks and by each copy of the target, so all of them see the same open
    // frame. std::function needs copyable captures, which the shared pointer provides.
    auto slot = std::make_shared<std::optional<working_set_t>>();
    auto begin = [this, slot](VkRect2D rect) {
        auto [working_set, failure] = acquire();
        if (!working_set)
            throw_acquisition_failure(failure.value_or(acquisition_failure_t::not_ready));
        slot->emplace(std::move(*working_set));
        auto& set = **slot;
        // Reported once and then cleared; a begin that fails to acquire throws earlier and leaves
        // the flag set for the next one.
        const bool recreated = std::exchange(_recreated, false);
        // Swap-chain images own no memory: nothing is exported.
        return render_scope_t{
            set.scope(),  set.image_index(), _images[set.image_index()].view.get(), _chain->extent(), rect,
            std::nullopt, recreated};
    };
    auto end = [slot](render_target_t::wait_list_t waits, render_target_t::signal_list_t signals) {
        if (!*slot)
            throw std::runtime_error("finish before begin in standard_swap_chain_t");
        // The slot is emptied before finish runs, so the frame no longer counts as open even if
        // submitting throws.
        auto set = std::move(**slot);
        slot->reset();
        report_presentation(set.finish(std::move(waits), std::move(signals)));
    };
    render_target_t target(std::move(begin), std::move(end), _chain->extent(), _images.size(), false,
                           {1.0f, 1.0f});
    target.keep = [slot](render_target_t::owners_t& owners) {
        if (!*slot)
            throw std::runtime_error("keep before begin in standard_swap_chain_t");
        (*slot)->keep(owners);
    };
    target.wait_frames = [this] { wait_frames(); };
    return target;
}

// An open frame does not block this wait: its fence stays signalled until finish resets it just
// before submitting.
void standard_swap_chain_t::wait_frames() {
    for (auto& frame : _frames)
        frame.in_flight.wait(no_timeout);
}

} // namespace my_vulkan::helpers
