#include "my_vulkan/memory.hpp"

#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <utility>

#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

device_memory_t::mapping_t::~mapping_t() {
    unmap();
}

device_memory_t::mapping_t::mapping_t(mapping_t&& other) noexcept
    : _data(std::exchange(other._data, nullptr)), _memory(other._memory), _device(other._device),
      _offset(other._offset), _size(other._size) {}

device_memory_t::mapping_t& device_memory_t::mapping_t::operator=(mapping_t&& other) noexcept {
    if (this != &other) {
        unmap();
        _data = std::exchange(other._data, nullptr);
        _memory = other._memory;
        _device = other._device;
        _offset = other._offset;
        _size = other._size;
    }
    return *this;
}

void device_memory_t::mapping_t::unmap() noexcept {
    if (_data) {
        vkUnmapMemory(_device, _memory);
        _data = nullptr;
    }
}

void device_memory_t::mapping_t::invalidate() {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = _memory;
    range.offset = _offset;
    range.size = _size;
    vk_require(vkInvalidateMappedMemoryRanges(_device, 1, &range), "flushing mapped memory");
}

device_memory_t::device_memory_t(VkDevice device, config_t config)
    : _device(device), _get_memory_fd(config.get_memory_fd), _size(config.size) {
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = config.size;
    allocate.memoryTypeIndex = config.memory_type_index;
    VkExportMemoryAllocateInfo export_info{};
    if (config.export_handle_types) {
        export_info.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
        export_info.handleTypes = *config.export_handle_types;
        allocate.pNext = &export_info;
        if (!_get_memory_fd)
            _get_memory_fd =
                reinterpret_cast<PFN_vkGetMemoryFdKHR>(device_t::get_proc_voidp(device, "vkGetMemoryFdKHR"));
    }
    vk_require(vkAllocateMemory(device, &allocate, nullptr, &_memory), "allocating device memory");
    try {
        for (const auto type : vk_ext_mem_handle_types_from_vkflag(config.export_handle_types))
            record_external_handle(type);
    } catch (...) {
        release();
        throw;
    }
}

device_memory_t::~device_memory_t() {
    release();
}

void device_memory_t::release() noexcept {
    std::lock_guard lock(_mutex);
    for (const auto& [type, fd] : _fds)
        ::close(fd);
    _fds.clear();
    if (_memory != VK_NULL_HANDLE)
        vkFreeMemory(_device, std::exchange(_memory, VK_NULL_HANDLE), nullptr);
}

void device_memory_t::record_external_handle(VkExternalMemoryHandleTypeFlagBits type) {
    std::lock_guard lock(_mutex);
    if (const auto old = _fds.find(type); old != _fds.end()) {
        ::close(old->second);
        _fds.erase(old);
    }
    if (!_get_memory_fd)
        return;
    VkMemoryGetFdInfoKHR request{};
    request.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
    request.memory = _memory;
    request.handleType = type;
    int fd = -1;
    vk_require(_get_memory_fd(_device, &request, &fd), "_fpGetMemoryFdKHR");
    _fds.emplace(type, fd);
}

std::optional<device_memory_t::external_info_t>
device_memory_t::external_info(VkExternalMemoryHandleTypeFlagBits type) const {
    std::lock_guard lock(_mutex);
    if (const auto found = _fds.find(type); found != _fds.end())
        return external_info_t{_size, found->second};
    return std::nullopt;
}

void device_memory_t::set_data(const void* bytes, std::size_t length) {
    void* data = nullptr;
    vk_require(vkMapMemory(_device, _memory, 0, VK_WHOLE_SIZE, 0, &data), "mapping memory");
    std::memcpy(data, bytes, length);
    vkUnmapMemory(_device, _memory);
}

device_memory_t::mapping_t device_memory_t::map(std::optional<region_t> region, VkMemoryMapFlags flags) {
    const auto range = region.value_or(region_t{0, VK_WHOLE_SIZE});
    void* data = nullptr;
    vk_require(vkMapMemory(_device, _memory, range.offset, range.size, flags, &data), "mapping memory");
    return mapping_t(_device, _memory, range.offset, range.size, data);
}

PFN_vkGetMemoryFdKHR memory_fd_entry(device_t& device, const std::optional<uint32_t>& export_handle_types) {
    if (!export_handle_types)
        return nullptr;
    if (!device.can_export_memory())
        throw std::runtime_error(
            "exporting memory needs VK_KHR_external_memory_fd, which the device does not offer");
    return device.get_proc_record_if_needed<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR");
}

buffer_t::buffer_t(VkDevice device, VkPhysicalDevice physical_device, VkDeviceSize size,
                   VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                   PFN_vkGetMemoryFdKHR get_memory_fd, std::optional<uint32_t> export_handle_types)
    : _device(device), _physical_device(physical_device), _size(size), _get_memory_fd(get_memory_fd) {
    VkBufferCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    create.size = size;
    create.usage = usage;
    create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkExternalMemoryBufferCreateInfo external{};
    if (export_handle_types) {
        external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
        external.handleTypes = *export_handle_types;
        create.pNext = &external;
    }
    vk_require(vkCreateBuffer(device, &create, nullptr, &_buffer), "creating buffer");
    try {
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(device, _buffer, &requirements);
        const auto [index, flags] = findMemoryType(physical_device, requirements.memoryTypeBits, properties);
        _memory_properties = flags;
        _memory = std::make_unique<device_memory_t>(
            device, device_memory_t::config_t{requirements.size, index, export_handle_types, get_memory_fd});
        vk_require(vkBindBufferMemory(device, _buffer, _memory->get(), 0), "binding buffer memory");
    } catch (...) {
        release();
        throw;
    }
}

buffer_t::buffer_t(device_t& device, VkDeviceSize size, VkBufferUsageFlags usage,
                   VkMemoryPropertyFlags properties, std::optional<uint32_t> export_handle_types)
    : buffer_t(device.get(), device.physical_device(), size, usage, properties,
               memory_fd_entry(device, export_handle_types), export_handle_types) {}

buffer_t::~buffer_t() {
    release();
}

buffer_t::buffer_t(buffer_t&& other) noexcept
    : _device(other._device), _physical_device(other._physical_device), _size(std::exchange(other._size, 0)),
      _buffer(std::exchange(other._buffer, VK_NULL_HANDLE)), _get_memory_fd(other._get_memory_fd),
      _memory(std::move(other._memory)), _memory_properties(other._memory_properties) {}

buffer_t& buffer_t::operator=(buffer_t&& other) noexcept {
    if (this != &other) {
        release();
        _device = other._device;
        _physical_device = other._physical_device;
        _size = std::exchange(other._size, 0);
        _buffer = std::exchange(other._buffer, VK_NULL_HANDLE);
        _get_memory_fd = other._get_memory_fd;
        _memory = std::move(other._memory);
        _memory_properties = other._memory_properties;
    }
    return *this;
}

void buffer_t::release() noexcept {
    if (_buffer != VK_NULL_HANDLE)
        vkDestroyBuffer(_device, std::exchange(_buffer, VK_NULL_HANDLE), nullptr);
    _memory.reset();
}

} // namespace my_vulkan
