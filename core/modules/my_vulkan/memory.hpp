#pragma once

// Device memory (optionally exported as file descriptors) and buffers that own their memory.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <vulkan/vulkan.h>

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
            : _data(data), _memory(memory), _device(device), _offset(offset), _size(size) {}
        ~mapping_t();
        mapping_t(mapping_t&& other) noexcept;
        mapping_t& operator=(mapping_t&& other) noexcept;

        void* data() const { return _data; }
        VkDeviceSize offset() const { return _offset; }
        VkDeviceSize size() const { return _size; }
        // Makes device writes to the mapped range visible to the host.
        void invalidate();

    private:
        void unmap() noexcept;
        void* _data = nullptr;
        VkDeviceMemory _memory = VK_NULL_HANDLE;
        VkDevice _device = VK_NULL_HANDLE;
        VkDeviceSize _offset = 0;
        VkDeviceSize _size = 0;
    };

    device_memory_t(VkDevice device, config_t config);
    ~device_memory_t();
    device_memory_t(const device_memory_t&) = delete;
    device_memory_t& operator=(const device_memory_t&) = delete;

    VkDeviceMemory get() const { return _memory; }
    VkDeviceSize size() const { return _size; }

    // Maps the whole allocation, copies the bytes to its start and unmaps.
    void set_data(const void* bytes, std::size_t length);
    // Maps the region, or from offset 0 with the whole-size marker when none is given.
    mapping_t map(std::optional<region_t> region = std::nullopt, VkMemoryMapFlags flags = 0);
    std::optional<external_info_t> external_info(VkExternalMemoryHandleTypeFlagBits type) const;

private:
    void record_external_handle(VkExternalMemoryHandleTypeFlagBits type);
    void release() noexcept;

    VkDevice _device = VK_NULL_HANDLE;
    PFN_vkGetMemoryFdKHR _get_memory_fd = nullptr;
    VkDeviceMemory _memory = VK_NULL_HANDLE;
    VkDeviceSize _size = 0;
    mutable std::mutex _mutex;
    std::map<VkExternalMemoryHandleTypeFlagBits, int> _fds;
};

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
    ~buffer_t();
    buffer_t(buffer_t&& other) noexcept;
    buffer_t& operator=(buffer_t&& other) noexcept;

    VkBuffer get() const { return _buffer; }
    VkDeviceSize size() const { return _size; }
    device_memory_t& memory() const { return *_memory; }
    VkMemoryPropertyFlags memory_properties() const { return _memory_properties; }

private:
    void release() noexcept;
    VkDevice _device = VK_NULL_HANDLE;
    VkPhysicalDevice _physical_device = VK_NULL_HANDLE;
    VkDeviceSize _size = 0;
    VkBuffer _buffer = VK_NULL_HANDLE;
    PFN_vkGetMemoryFdKHR _get_memory_fd = nullptr;
    std::unique_ptr<device_memory_t> _memory;
    VkMemoryPropertyFlags _memory_properties = 0;
};

} // namespace my_vulkan
