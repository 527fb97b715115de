/*
 * Creates a logical device, hands out one queue per requested family and runs submissions and
 * presentations under that queue's own mutex. The device constructor settles the extension list
 * first, passes it to make_device, fetches the queues and then points the graphics, present and
 * transfer roles at them. Roles with the same family share one reference and so one lock. Both
 * convenience forms of submit end in the span overload, which takes the lock and calls Vulkan.
 * Entry points looked up by name are cached in a map with a separate mutex, and the destructor
 * drops shared objects before the device itself.
 */
#include "my_vulkan/device.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "my_vulkan/formats.hpp"

namespace my_vulkan {

void queue_reference_t::submit(VkCommandBuffer commands, std::span<const wait_semaphore_info_t> waits,
                               std::span<const VkSemaphore> signals, VkFence fence) {
    // VkSubmitInfo wants semaphores and stages as two parallel arrays, so the pairs are split here
    // with entry i of one belonging to entry i of the other. Both vectors must live until the
    // nested submit returns, because info only points at them.
    std::vector<VkSemaphore> wait_semaphores;
    std::vector<VkPipelineStageFlags> wait_stages;
    wait_semaphores.reserve(waits.size());
    wait_stages.reserve(waits.size());
    for (const auto& wait : waits) {
        wait_semaphores.push_back(wait.semaphore);
        wait_stages.push_back(wait.stage_mask);
    }
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.waitSemaphoreCount = static_cast<uint32_t>(wait_semaphores.size());
    info.pWaitSemaphores = wait_semaphores.data();
    info.pWaitDstStageMask = wait_stages.data();
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commands;
    info.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
    info.pSignalSemaphores = signals.data();
    submit(std::span(&info, 1), fence);
}

void queue_reference_t::submit(VkCommandBuffer commands, VkFence fence) {
    // Empty spans give counts of zero, so Vulkan ignores the array pointers and the batch neither
    // waits on nor signals a semaphore.
    submit(commands, {}, {}, fence);
}

void queue_reference_t::submit(std::span<const VkSubmitInfo> submits, VkFence fence) {
    VkResult result;
    {
        // Vulkan requires the caller to keep threads off a queue during this call. The lock covers
        // just the call, so the result is checked, and a failure thrown, after it is released.
        std::lock_guard lock(_mutex);
        result = vkQueueSubmit(_queue, static_cast<uint32_t>(submits.size()), submits.data(), fence);
    }
    vk_require(result, "submitting to queue");
}

std::optional<acquisition_failure_t> queue_reference_t::present(swapchain_target_t target,
                                                                std::span<const VkSemaphore> waits) {
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.swapchainCount = 1;
    // These point into the by-value parameter, which lives until the present call has returned.
    info.pSwapchains = &target.swapchain;
    info.pImageIndices = &target.image_index;
    VkResult result;
    {
        std::lock_guard lock(_mutex);
        result = vkQueuePresentKHR(_queue, &info);
    }
    // Unlike submit, this passes the result to acquisition_outcome, so a failed presentation can
    // come back as a value for the caller to handle.
    return acquisition_outcome(result, "queueing image for presentation");
}

VkDevice make_device(VkPhysicalDevice physical_device, std::span<const queue_request_t> requests,
                     const std::vector<const char*>& layers, const std::vector<const char*>& extensions) {
    static const float priority = 1.0f;
    std::vector<float> priorities;
    std::vector<VkDeviceQueueCreateInfo> queues;
    uint32_t most = 0;
    for (const auto& request : requests)
        most = std::max(most, request.queue_count);
    // One array serves all requests, sized for the largest. With requests for 1 and 3 queues it
    // holds three entries: the first request reads one, the second all three. It must not be
    // resized after this, since the create records keep its address.
    priorities.assign(most, priority);
    for (const auto& request : requests) {
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueFamilyIndex = request.family_index;
        queue.queueCount = request.queue_count;
        queue.pQueuePriorities = priorities.data();
        queues.push_back(queue);
    }
    VkPhysicalDeviceFeatures offered{};
    vkGetPhysicalDeviceFeatures(physical_device, &offered);
    VkPhysicalDeviceFeatures features{};
    // Anisotropy is demanded outright, so device creation fails where it is missing. Cull distance
    // is copied from what the device offers, so its absence does not stop creation.
    features.samplerAnisotropy = VK_TRUE;
    features.shaderCullDistance = offered.shaderCullDistance;
    VkDeviceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    create.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
    create.pQueueCreateInfos = queues.data();
    create.pEnabledFeatures = &features;
    create.enabledLayerCount = static_cast<uint32_t>(layers.size());
    create.ppEnabledLayerNames = layers.data();
    create.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    create.ppEnabledExtensionNames = extensions.data();
    VkDevice device = VK_NULL_HANDLE;
    vk_require(vkCreateDevice(physical_device, &create, nullptr, &device), "create logical device");
    return device;
}

namespace {

std::vector<std::string> extensions_to_enable(VkPhysicalDevice physical_device,
                                              const std::vector<const char*>& requested) {
    std::vector<std::string> names(requested.begin(), requested.end());
    const auto add = [&](const char* name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    };
    // Added without asking whether the device offers it; a device lacking it makes vkCreateDevice
    // fail.
    add(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    const auto offered = get_device_exts(physical_device);
    const auto offers = [&](const char* name) {
        return std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, name) == 0;
        });
    };
    for (const auto& [base, fd] :
         {std::pair{VK_KHR_EXTERNAL_MEMORY_EXTENSION_NAME, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME},
          std::pair{VK_KHR_EXTERNAL_SEMAPHORE_EXTENSION_NAME, VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME}}) {
        // Each pair is added whole or not at all, because the fd extension depends on its base. A
        // device offering just the base gets neither from here, and unless the caller asked for
        // the fd name, the matching can_export query then returns false.
        if (offers(base) && offers(fd)) {
            add(base);
            add(fd);
        }
    }
    return names;
}

} // namespace

device_t::device_t(VkPhysicalDevice physical_device, queue_family_indices_t indices,
                   const std::vector<const char*>& layers, const std::vector<const char*>& extensions)
    : _physical_device(physical_device), _indices(indices),
      _extensions(extensions_to_enable(physical_device, extensions)) {
    // These pointers refer to the strings in _extensions, which must stay unchanged until
    // make_device returns.
    std::vector<const char*> names;
    for (const auto& name : _extensions)
        names.push_back(name.c_str());
    const auto requests = _indices.request_one_each();
    _device = make_device(physical_device, requests, layers, names);
    _queues.reserve(requests.size());
    for (const auto& request : requests) {
        VkQueue queue = VK_NULL_HANDLE;
        vkGetDeviceQueue(_device, request.family_index, 0, &queue);
        _queues.emplace_back(queue, request.family_index);
    }
    // Returns the first queue whose family matches, or null when the role has no family. With
    // graphics 0, present 0 and transfer 1, the first two pointers are equal and the third
    // differs. The pointers lead into _queues, so they are taken once it is filled, and it must
    // not grow afterwards.
    const auto reference_of = [this](const std::optional<uint32_t>& family) -> queue_reference_t* {
        if (!family)
            return nullptr;
        for (auto& queue : _queues)
            if (queue.family_index() == *family)
                return &queue;
        return nullptr;
    };
    _graphics = reference_of(_indices.graphics_family);
    _present = reference_of(_indices.present_family);
    _transfer = reference_of(_indices.transfer_family);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical_device, &properties);
    _max_sampler_anisotropy = properties.limits.maxSamplerAnisotropy;
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(physical_device, &features);
    // Cull distances count against the combined clip and cull limit too, so the smaller one
    // applies: limits of 8 and 6 would give 6. The condition is the one that make_device enables
    // the feature by, so a nonzero count implies an enabled feature.
    _cull_distances =
        features.shaderCullDistance
            ? std::min(properties.limits.maxCullDistances, properties.limits.maxCombinedClipAndCullDistances)
            : 0;
}

device_t::~device_t() {
    // Shared objects may own handles made from this device, so they go before it. Clearing drops
    // only the map's share: users must have released their own pointers by now, or the object
    // outlives the device.
    _shared.clear();
    vkDestroyDevice(_device, nullptr);
    _procs.clear();
    _queues.clear();
}

queue_reference_t& device_t::graphics_queue() {
    // Null when the family indices named no graphics family; the present and transfer getters
    // follow the same rule.
    if (!_graphics)
        throw std::runtime_error("no graphics queue");
    return *_graphics;
}

queue_reference_t& device_t::present_queue() {
    if (!_present)
        throw std::runtime_error("no present queue");
    return *_present;
}

queue_reference_t& device_t::transfer_queue() {
    if (!_transfer)
        throw std::runtime_error("no transfer queue");
    return *_transfer;
}

void device_t::wait_idle() {
    // The wait uses every queue of the device: a host's renderer may be submitting on one of them
    // meanwhile, so each is held (recursive, so a holder may call this).
    std::vector<std::unique_lock<queue_reference_t>> held;
    held.reserve(_queues.size());
    // Locks are taken in the order of _queues and released when the vector goes out of scope,
    // including when the wait fails and throws.
    for (auto& queue : _queues)
        held.emplace_back(queue);
    vk_require(vkDeviceWaitIdle(_device), "waiting for device to be idle");
}

bool device_t::has_extension(std::string_view name) const {
    // Searches the list that was enabled at creation, not all that the physical device offers.
    return std::find(_extensions.begin(), _extensions.end(), name) != _extensions.end();
}

PFN_vkVoidFunction device_t::get_proc_voidp(VkDevice device, const char* name) {
    const auto address = vkGetDeviceProcAddr(device, name);
    // Throwing here means callers, and the cache behind them, never receive a null address.
    if (!address) {
        char handle[32];
        std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(device));
        throw std::runtime_error(std::string("Vulkan logical device(") + handle + "): Proc address for \"" +
                                 name + "\" not found.\n");
    }
    return address;
}

PFN_vkVoidFunction device_t::record_proc(const std::string& name) {
    // Looks the name up afresh on each call and overwrites the cached entry. The lookup throws
    // before the map is touched, so a failure leaves an earlier address in place.
    const auto address = get_proc_voidp(_device, name.c_str());
    std::lock_guard lock(_procs_mutex);
    _procs[name] = address;
    return address;
}

PFN_vkVoidFunction device_t::get_proc_record_if_needed(const std::string& name) {
    // Held across lookup and insertion, so two threads asking for the same new name resolve it
    // once. A failed lookup is not cached, and the next call tries again.
    std::lock_guard lock(_procs_mutex);
    if (const auto found = _procs.find(name); found != _procs.end())
        return found->second;
    const auto address = get_proc_voidp(_device, name.c_str());
    _procs.emplace(name, address);
    return address;
}

} // namespace my_vulkan
