#pragma once

// Device memory (optionally exported as file descriptors) and buffers that own their memory.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <vulkan/vulkan.h>

#include "my_vulkan/exported_fds.hpp"
#include "my_vulkan/owned_handle.hpp"

namespace my_vulkan {

class device_t;

class device_memory_t {
public:
    struct config_t {
        VkDeviceSize size = 0;
        uint32_t memory_type_index = 0;
        std::optional<uint32_t> export_handle_types;
        PFN_vkGetMemoryFdKHR get_memory_fd = nullptr;
    };
    struct region_t {
        VkDeviceSize offset = 0;
        VkDeviceSize size = 0;
    };
    struct external_info_t {
        VkDeviceSize size = 0;
        int fd = -1;
    };

    class mapping_t {
    public:
        mapping_t(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size, void* data)
            : _mapped(device, memory), _data(data), _offset(offset), _size(size) {}

        // Null once moved from.
        void* data() const { return _mapped ? _data : nullptr; }
        VkDeviceSize offset() const { return _offset; }
        VkDeviceSize size() const { return _size; }
        // Makes device writes to the mapped range visible to the host.
        void invalidate();

    private:
        static void unmap(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks*);
        owned_handle_t<VkDeviceMemory, VkDevice, unmap> _mapped;
        void* _data = nullptr;
        VkDeviceSize _offset = 0;
        VkDeviceSize _size = 0;
    };

    device_memory_t(VkDevice device, config_t config);
    device_memory_t(const device_memory_t&) = delete;
    device_memory_t& operator=(const device_memory_t&) = delete;

    VkDeviceMemory get() const { return _memory.get(); }
    VkDeviceSize size() const { return _size; }

    // Maps the whole allocation, copies the bytes to its start and unmaps.
    void set_data(const void* bytes, std::size_t length);
    // Maps the region, or from offset 0 with the whole-size marker when none is given.
    mapping_t map(std::optional<region_t> region = std::nullopt, VkMemoryMapFlags flags = 0);
    std::optional<external_info_t> external_info(VkExternalMemoryHandleTypeFlagBits type) const;

private:
    void record_external_handle(VkExternalMemoryHandleTypeFlagBits type);

    VkDevice _device = VK_NULL_HANDLE;
    PFN_vkGetMemoryFdKHR _get_memory_fd = nullptr;
    owned_handle_t<VkDeviceMemory, VkDevice, vkFreeMemory> _memory;
    VkDeviceSize _size = 0;
    mutable std::mutex _mutex;
    // After the memory: the descriptors are closed before it is freed.
    exported_fds_t _fds;
};

// Memory that meets the requirements, of the first type holding every property (its complete
// flags go to `flags` when given), exported as the handle types say.
std::unique_ptr<device_memory_t>
allocate_memory(VkDevice device, VkPhysicalDevice physical_device, const VkMemoryRequirements& requirements,
                VkMemoryPropertyFlags properties, std::optional<uint32_t> export_handle_types,
                PFN_vkGetMemoryFdKHR get_memory_fd, VkMemoryPropertyFlags* flags = nullptr);

// The entry point for exporting memory from the device, or null without export types. Throws
// when export types are given and the device does not offer the extension.
PFN_vkGetMemoryFdKHR memory_fd_entry(device_t& device, const std::optional<uint32_t>& export_handle_types);

class buffer_t {
public:
    buffer_t(VkDevice device, VkPhysicalDevice physical_device, VkDeviceSize size, VkBufferUsageFlags usage,
             VkMemoryPropertyFlags properties, PFN_vkGetMemoryFdKHR get_memory_fd,
             std::optional<uint32_t> export_handle_types = std::nullopt);
    buffer_t(device_t& device, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
             std::optional<uint32_t> export_handle_types = std::nullopt);

    VkBuffer get() const { return _buffer.get(); }
    VkDeviceSize size() const { return _size; }
    device_memory_t& memory() const { return *_memory; }
    VkMemoryPropertyFlags memory_properties() const { return _memory_properties; }

private:
    VkDeviceSize _size = 0;
    VkMemoryPropertyFlags _memory_properties = 0;
    // Before the buffer, which goes first.
    std::unique_ptr<device_memory_t> _memory;
    owned_handle_t<VkBuffer, VkDevice, vkDestroyBuffer> _buffer;
};

} // namespace my_vulkan
