/*
 * Allocates Vulkan device memory, exports it as file descriptors when handle types are given, and
 * builds buffers on top of it. A buffer is created first, its requirements then decide the memory
 * type and size, and the memory is bound to it last. The host reaches memory through a one-off
 * copy or through a mapping object that unmaps when destroyed. Exported descriptors sit in a table
 * guarded by a mutex.
 */
#include "my_vulkan/memory.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "my_vulkan/detail/export_info.hpp"
#include "my_vulkan/device.hpp"
#include "my_vulkan/formats.hpp"
#include "my_vulkan/results.hpp"

namespace my_vulkan {

// Serves as the destroy call of the mapping's handle, so it only ends the mapping; the memory
// still belongs to its device_memory_t, which must outlive the mapping.
void device_memory_t::mapping_t::unmap(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks*) {
    vkUnmapMemory(device, memory);
}

void device_memory_t::mapping_t::invalidate() {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = _mapped.get();
    // Vulkan wants the offset to be a multiple of nonCoherentAtomSize, and the size too unless it
    // is the whole-size marker or reaches the end of the allocation, so a region to be invalidated
    // must be mapped with such bounds.
    range.offset = _offset;
    range.size = _size;
    vk_require(vkInvalidateMappedMemoryRanges(_mapped.parent(), 1, &range), "flushing mapped memory");
}

device_memory_t::device_memory_t(VkDevice device, config_t config)
    : _device(device), _get_memory_fd(config.get_memory_fd), _memory(device), _size(config.size) {
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = config.size;
    allocate.memoryTypeIndex = config.memory_type_index;
    VkExportMemoryAllocateInfo export_info{};
    detail::chain_export(export_info, VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO,
                         config.export_handle_types, allocate.pNext);
    // A pointer supplied by the caller is kept. The test asks whether the optional is set, so a
    // mask of 0 also triggers the lookup.
    if (config.export_handle_types && !_get_memory_fd)
        _get_memory_fd =
            reinterpret_cast<PFN_vkGetMemoryFdKHR>(device_t::get_proc_voidp(device, "vkGetMemoryFdKHR"));
    vk_require(vkAllocateMemory(device, &allocate, nullptr, _memory.out()), "allocating device memory");
    // A throw from here on frees the memory and closes the descriptors with their members.
    for (const auto type : vk_ext_mem_handle_types_from_vkflag(config.export_handle_types))
        record_external_handle(type);
}

void device_memory_t::record_external_handle(VkExternalMemoryHandleTypeFlagBits type) {
    if (!_get_memory_fd)
        return;
    // The export call runs outside the lock, which covers just the table that external_info reads.
    const int fd = detail::export_fd(_get_memory_fd, _device, VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
                                     _memory.get(), type, "_fpGetMemoryFdKHR");
    std::lock_guard lock(_mutex);
    _fds.replace(type, fd);
}

std::optional<device_memory_t::external_info_t>
device_memory_t::external_info(VkExternalMemoryHandleTypeFlagBits type) const {
    std::lock_guard lock(_mutex);
    // The caller gets the descriptor's number, not its ownership: it is closed along with this
    // object. A type that was not recorded gives nullopt.
    if (const auto fd = _fds.find(type))
        return external_info_t{_size, *fd};
    return std::nullopt;
}

void device_memory_t::set_data(const void* bytes, std::size_t length) {
    void* data = nullptr;
    // Needs host-visible memory that is not mapped already, because Vulkan forbids mapping the
    // same memory twice; a live mapping_t rules this call out.
    vk_require(vkMapMemory(_device, _memory.get(), 0, VK_WHOLE_SIZE, 0, &data), "mapping memory");
    std::memcpy(data, bytes, length);
    vkUnmapMemory(_device, _memory.get());
}

device_memory_t::mapping_t device_memory_t::map(std::optional<region_t> region, VkMemoryMapFlags flags) {
    // The marker is passed on unresolved, so size() of such a mapping returns VK_WHOLE_SIZE and
    // not a byte count.
    const auto range = region.value_or(region_t{0, VK_WHOLE_SIZE});
    void* data = nullptr;
    vk_require(vkMapMemory(_device, _memory.get(), range.offset, range.size, flags, &data), "mapping memory");
    return mapping_t(_device, _memory.get(), range.offset, range.size, data);
}

std::unique_ptr<device_memory_t>
allocate_memory(VkDevice device, VkPhysicalDevice physical_device, const VkMemoryRequirements& requirements,
                VkMemoryPropertyFlags properties, std::optional<uint32_t> export_handle_types,
                PFN_vkGetMemoryFdKHR get_memory_fd, VkMemoryPropertyFlags* flags) {
    // Bit i of memoryTypeBits permits type i: 0b0110 leaves types 1 and 2 to choose from.
    const auto [index, found] = findMemoryType(physical_device, requirements.memoryTypeBits, properties);
    if (flags)
        *flags = found;
    return std::make_unique<device_memory_t>(
        device, device_memory_t::config_t{requirements.size, index, export_handle_types, get_memory_fd});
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
    : _size(size), _buffer(device) {
    VkBufferCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    create.size = size;
    create.usage = usage;
    create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkExternalMemoryBufferCreateInfo external{};
    // Exported memory must be bound to a buffer created for the same handle types, so they go into
    // both the buffer and its allocation.
    detail::chain_export(external, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO, export_handle_types,
                         create.pNext);
    vk_require(vkCreateBuffer(device, &create, nullptr, _buffer.out()), "creating buffer");
    // A throw from here on destroys the buffer with its member.
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, _buffer.get(), &requirements);
    // The allocation takes requirements.size, which may exceed the requested size: if 100 bytes
    // need 256, size() returns 100 and memory().size() returns 256.
    _memory = allocate_memory(device, physical_device, requirements, properties, export_handle_types,
                              get_memory_fd, &_memory_properties);
    vk_require(vkBindBufferMemory(device, _buffer.get(), _memory->get(), 0), "binding buffer memory");
}

buffer_t::buffer_t(device_t& device, VkDeviceSize size, VkBufferUsageFlags usage,
                   VkMemoryPropertyFlags properties, std::optional<uint32_t> export_handle_types)
    : buffer_t(device.get(), device.physical_device(), size, usage, properties,
               memory_fd_entry(device, export_handle_types), export_handle_types) {}

} // namespace my_vulkan
