/*
 * Wraps fences and semaphores in owning objects and gathers the semaphores to wait on and signal.
 * Creation failures throw through vk_require, while fence waits and resets hand the raw result
 * back. Exporting a semaphore takes a fixed order: find the entry point, check the requested
 * types, create the semaphore with the export record chained in, then fetch a descriptor per type
 * into _fds.
 */
#include "my_vulkan/sync.hpp"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "my_vulkan/detail/export_info.hpp"
#include "my_vulkan/formats.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

fence_t::fence_t(VkDevice device, VkFenceCreateFlags flags) : _fence(device) {
    VkFenceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    create.flags = flags;
    vk_require(vkCreateFence(device, &create, nullptr, _fence.out()), "create fence");
}

// The result is returned and not checked here, so the caller decides what a failure means. Vulkan
// requires that no pending queue submission still uses the fence.
VkResult fence_t::reset() {
    const VkFence fence = _fence.get();
    return vkResetFences(_fence.parent(), 1, &fence);
}

VkResult fence_t::wait(uint64_t timeout_ns) {
    const VkFence fence = _fence.get();
    // An expired wait comes back as VK_TIMEOUT and does not throw. The wait-for-all flag makes no
    // difference with a single fence.
    return vkWaitForFences(_fence.parent(), 1, &fence, VK_TRUE, timeout_ns);
}

namespace {

PFN_vkGetSemaphoreFdKHR semaphore_fd_entry(device_t& device, const std::optional<uint32_t>& types) {
    // A null entry point is fine without export types, since the constructor below asks for one
    // only when types are given.
    if (!types)
        return nullptr;
    if (!device.can_export_semaphores())
        throw std::runtime_error("exporting a semaphore needs VK_KHR_external_semaphore_fd, which the device "
                                 "does not offer");
    return device.get_proc_record_if_needed<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR");
}

} // namespace

semaphore_t::semaphore_t(VkDevice device, PFN_vkGetSemaphoreFdKHR get_fd, VkSemaphoreCreateFlags flags,
                         std::optional<uint32_t> export_handle_types)
    : _get_fd(get_fd), _semaphore(device) {
    // Must live until vkCreateSemaphore returns, as the creation record can point to it through
    // pNext.
    VkExportSemaphoreCreateInfo export_info{};
    VkSemaphoreCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    create.flags = flags;
    // These checks come before creation, so a refused request leaves no semaphore to destroy.
    if (export_handle_types) {
        if (!_get_fd)
            throw std::runtime_error("does not have vkGetSemaphoreFdKHR.");
        // A sync file is only exported from a semaphore with a signal pending, never at creation.
        if (*export_handle_types & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
            throw std::runtime_error(
                "a sync-file descriptor cannot be exported when the semaphore is created");
    }
    detail::chain_export(export_info, VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO, export_handle_types,
                         create.pNext);
    vk_require(vkCreateSemaphore(device, &create, nullptr, _semaphore.out()), "create semaphore");
    // A throw from here on destroys the semaphore and closes the descriptors with their members.
    for (const auto type : vk_ext_semaphore_handle_types_from_vkflag(export_handle_types))
        _fds.replace(type, detail::export_fd(_get_fd, device, VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR,
                                             _semaphore.get(), type, "_fpGetSemaphoreFdKHR"));
}

// The entry point is looked up while the arguments are evaluated, so an unsupported export throws
// before the other constructor starts.
semaphore_t::semaphore_t(device_t& device, VkSemaphoreCreateFlags flags,
                         std::optional<uint32_t> export_handle_types)
    : semaphore_t(device.get(), semaphore_fd_entry(device, export_handle_types), flags, export_handle_types) {
}

std::optional<int> semaphore_t::external_fd(VkExternalSemaphoreHandleTypeFlagBits type) const {
    return _fds.find(type);
}

// Appends in order and empties the source, so the same entries are not left in both objects. The
// source must be a different object, because inserting a vector's own range into itself is
// undefined.
void sync_point_refs_t::extend(sync_point_refs_t&& other) {
    waits.insert(waits.end(), other.waits.begin(), other.waits.end());
    signals.insert(signals.end(), other.signals.begin(), other.signals.end());
    other.waits.clear();
    other.signals.clear();
}

namespace {

template <class Handle> void append_handle(std::string& text, Handle handle) {
    // A 64-bit handle needs at most 21 bytes: "0x", 16 digits, ", " and the terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR ", ", reinterpret_cast<uintptr_t>(handle));
    text += buffer;
}

} // namespace

std::string sync_point_refs_t::to_string() const {
    // Each handle brings its own trailing separator, so two empty lists print as
    // "waits=[]signals=[]".
    std::string text = "waits=[";
    for (const auto& wait : waits)
        append_handle(text, wait.semaphore);
    text += "]signals=[";
    for (const auto signal : signals)
        append_handle(text, signal);
    text += "]";
    return text;
}

} // namespace my_vulkan
