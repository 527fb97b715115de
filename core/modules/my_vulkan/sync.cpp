#include "my_vulkan/sync.hpp"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>
#include <utility>

#include "my_vulkan/formats.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

fence_t::fence_t(VkDevice device, VkFenceCreateFlags flags) : _device(device) {
    VkFenceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    create.flags = flags;
    vk_require(vkCreateFence(device, &create, nullptr, &_fence), "create fence");
}

fence_t::~fence_t() {
    release();
}

fence_t::fence_t(fence_t&& other) noexcept
    : _device(other._device), _fence(std::exchange(other._fence, VK_NULL_HANDLE)) {}

fence_t& fence_t::operator=(fence_t&& other) noexcept {
    if (this != &other) {
        release();
        _device = other._device;
        _fence = std::exchange(other._fence, VK_NULL_HANDLE);
    }
    return *this;
}

void fence_t::release() noexcept {
    if (_fence != VK_NULL_HANDLE)
        vkDestroyFence(_device, std::exchange(_fence, VK_NULL_HANDLE), nullptr);
}

VkResult fence_t::reset() {
    return vkResetFences(_device, 1, &_fence);
}

VkResult fence_t::wait(uint64_t timeout_ns) {
    return vkWaitForFences(_device, 1, &_fence, VK_TRUE, timeout_ns);
}

namespace {

PFN_vkGetSemaphoreFdKHR semaphore_fd_entry(device_t& device, const std::optional<uint32_t>& types) {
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
    : _device(device), _get_fd(get_fd) {
    VkExportSemaphoreCreateInfo export_info{};
    VkSemaphoreCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    create.flags = flags;
    if (export_handle_types) {
        if (!_get_fd)
            throw std::runtime_error("does not have vkGetSemaphoreFdKHR.");
        // A sync file is only exported from a semaphore with a signal pending, never at creation.
        if (*export_handle_types & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
            throw std::runtime_error(
                "a sync-file descriptor cannot be exported when the semaphore is created");
        export_info.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
        export_info.handleTypes = *export_handle_types;
        create.pNext = &export_info;
    }
    vk_require(vkCreateSemaphore(device, &create, nullptr, &_semaphore), "create semaphore");
    try {
        for (const auto type : vk_ext_semaphore_handle_types_from_vkflag(export_handle_types)) {
            if (const auto old = _fds.find(type); old != _fds.end()) {
                ::close(old->second);
                _fds.erase(old);
            }
            VkSemaphoreGetFdInfoKHR request{};
            request.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
            request.semaphore = _semaphore;
            request.handleType = type;
            int fd = -1;
            vk_require(_get_fd(device, &request, &fd), "_fpGetSemaphoreFdKHR");
            _fds.emplace(type, fd);
        }
    } catch (...) {
        release();
        throw;
    }
}

semaphore_t::semaphore_t(device_t& device, VkSemaphoreCreateFlags flags,
                         std::optional<uint32_t> export_handle_types)
    : semaphore_t(device.get(), semaphore_fd_entry(device, export_handle_types), flags, export_handle_types) {
}

semaphore_t::~semaphore_t() {
    release();
}

semaphore_t::semaphore_t(semaphore_t&& other) noexcept
    : _device(other._device), _get_fd(other._get_fd),
      _semaphore(std::exchange(other._semaphore, VK_NULL_HANDLE)), _fds(std::exchange(other._fds, {})) {}

semaphore_t& semaphore_t::operator=(semaphore_t&& other) noexcept {
    if (this != &other) {
        release();
        _device = other._device;
        _get_fd = other._get_fd;
        _semaphore = std::exchange(other._semaphore, VK_NULL_HANDLE);
        _fds = std::exchange(other._fds, {});
    }
    return *this;
}

void semaphore_t::release() noexcept {
    for (const auto& [type, fd] : _fds)
        ::close(fd);
    _fds.clear();
    if (_semaphore != VK_NULL_HANDLE)
        vkDestroySemaphore(_device, std::exchange(_semaphore, VK_NULL_HANDLE), nullptr);
}

std::optional<int> semaphore_t::external_fd(VkExternalSemaphoreHandleTypeFlagBits type) const {
    if (const auto found = _fds.find(type); found != _fds.end())
        return found->second;
    return std::nullopt;
}

void sync_point_refs_t::extend(sync_point_refs_t&& other) {
    waits.insert(waits.end(), other.waits.begin(), other.waits.end());
    signals.insert(signals.end(), other.signals.begin(), other.signals.end());
    other.waits.clear();
    other.signals.clear();
}

namespace {

template <class Handle> void append_handle(std::string& text, Handle handle) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR ", ", reinterpret_cast<uintptr_t>(handle));
    text += buffer;
}

} // namespace

std::string sync_point_refs_t::to_string() const {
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
