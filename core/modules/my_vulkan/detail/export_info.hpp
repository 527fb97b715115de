#pragma once

// The records that make an image, buffer, allocation or semaphore exportable, all set up alike.

#include <cstdint>
#include <optional>

#include <vulkan/vulkan.h>

#include "my_vulkan/results.hpp"

namespace my_vulkan::detail {

// With handle types, fills the record and puts it in front of the chain `next` starts; the record
// must outlive the create or allocate call. Without, leaves both alone.
template <class Record>
void chain_export(Record& record, VkStructureType type, const std::optional<uint32_t>& handle_types,
                  const void*& next) {
    if (!handle_types)
        return;
    record.sType = type;
    record.pNext = next;
    record.handleTypes = *handle_types;
    next = &record;
}

// A descriptor of the handle type exported from the handle through the device's get-fd entry;
// the caller owns it. A failure throws with `what`.
template <class Request, class Handle, class Type>
int export_fd(VkResult (*get_fd)(VkDevice, const Request*, int*), VkDevice device, VkStructureType structure,
              Handle handle, Type type, const char* what) {
    const Request request{structure, nullptr, handle, type};
    int fd = -1;
    vk_require(get_fd(device, &request, &fd), what);
    return fd;
}

} // namespace my_vulkan::detail
