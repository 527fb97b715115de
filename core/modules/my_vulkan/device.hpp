#pragma once

// The logical device with one queue reference per distinct queue family, and the lock that
// serialises every submission and presentation on a queue.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <vulkan/vulkan.h>

#include "my_vulkan/results.hpp"
#include "my_vulkan/selection.hpp"

namespace my_vulkan {

class queue_reference_t {
public:
    struct wait_semaphore_info_t {
        VkSemaphore semaphore = VK_NULL_HANDLE;
        VkPipelineStageFlags stage_mask = 0;
    };
    struct swapchain_target_t {
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        uint32_t image_index = 0;
    };

    queue_reference_t(VkQueue queue, uint32_t family_index) : _queue(queue), _family_index(family_index) {}
    // The new place gets a fresh, unlocked mutex.
    queue_reference_t(queue_reference_t&& other) noexcept
        : _queue(other._queue), _family_index(other._family_index) {}
    queue_reference_t& operator=(queue_reference_t&&) = delete;

    VkQueue get() const { return _queue; }
    uint32_t family_index() const { return _family_index; }

    void submit(VkCommandBuffer commands, std::span<const wait_semaphore_info_t> waits,
                std::span<const VkSemaphore> signals, VkFence fence);
    void submit(VkCommandBuffer commands, VkFence fence);
    void submit(std::span<const VkSubmitInfo> submits, VkFence fence);

    std::optional<acquisition_failure_t> present(swapchain_target_t target,
                                                 std::span<const VkSemaphore> waits);

    // For a host that submits on the same queue with calls of its own (a toolkit's renderer):
    // held around them, it keeps every other submitter out. Recursive, so the holder may submit
    // through this reference meanwhile.
    void lock() { _mutex.lock(); }
    void unlock() { _mutex.unlock(); }

private:
    std::recursive_mutex _mutex;
    VkQueue _queue = VK_NULL_HANDLE;
    uint32_t _family_index = 0;
};

VkDevice make_device(VkPhysicalDevice physical_device, std::span<const queue_request_t> requests,
                     const std::vector<const char*>& layers, const std::vector<const char*>& extensions);

class device_t {
public:
    // Enables the given extensions plus VK_KHR_swapchain (offscreen passes end in the present
    // layout too) and, where the device offers them, the file-descriptor export extensions.
    device_t(VkPhysicalDevice physical_device, queue_family_indices_t indices,
             const std::vector<const char*>& layers, const std::vector<const char*>& extensions);
    ~device_t();
    device_t(const device_t&) = delete;
    device_t& operator=(const device_t&) = delete;

    VkPhysicalDevice physical_device() const { return _physical_device; }
    VkDevice get() const { return _device; }
    queue_family_indices_t queue_indices() const { return _indices; }

    queue_reference_t& graphics_queue();
    queue_reference_t& present_queue();
    queue_reference_t& transfer_queue();

    void wait_idle();

    bool has_extension(std::string_view name) const;
    bool can_export_memory() const { return has_extension("VK_KHR_external_memory_fd"); }
    bool can_export_semaphores() const { return has_extension("VK_KHR_external_semaphore_fd"); }
    float max_sampler_anisotropy() const { return _max_sampler_anisotropy; }
    // Cull distances a vertex shader may write; the feature is enabled where the device has it.
    uint32_t cull_distances() const { return _cull_distances; }

    static PFN_vkVoidFunction get_proc_voidp(VkDevice device, const char* name);
    PFN_vkVoidFunction record_proc(const std::string& name);
    PFN_vkVoidFunction get_proc_record_if_needed(const std::string& name);

    template <class F> F get_proc_record_if_needed(const std::string& name) {
        return reinterpret_cast<F>(get_proc_record_if_needed(name));
    }

    // The one object of type T that all users of the device share, made by `make` (returning a
    // shared pointer) on the first request. The device lets go of it before its handle goes.
    template <class T, class Make> std::shared_ptr<T> shared_object(Make&& make) {
        std::lock_guard lock(_shared_mutex);
        auto& slot = _shared[std::type_index(typeid(T))];
        if (!slot)
            slot = std::shared_ptr<T>(make());
        return std::static_pointer_cast<T>(slot);
    }

private:
    VkPhysicalDevice _physical_device = VK_NULL_HANDLE;
    VkDevice _device = VK_NULL_HANDLE;
    queue_family_indices_t _indices;
    std::vector<queue_reference_t> _queues;
    queue_reference_t* _graphics = nullptr;
    queue_reference_t* _present = nullptr;
    queue_reference_t* _transfer = nullptr;
    std::vector<std::string> _extensions;
    float _max_sampler_anisotropy = 1.0f;
    uint32_t _cull_distances = 0;
    std::mutex _procs_mutex;
    std::map<std::string, PFN_vkVoidFunction, std::less<>> _procs;
    std::mutex _shared_mutex;
    std::map<std::type_index, std::shared_ptr<void>> _shared;
};

} // namespace my_vulkan
