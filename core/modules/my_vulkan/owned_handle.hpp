#pragma once

// One Vulkan handle owned with the object it was made from (its device, or a device and pool):
// move-only, destroyed with it, null after a move.

#include <utility>

#include <vulkan/vulkan.h>

namespace my_vulkan {

template <class Parent, class Handle>
using destroy_call_t = void (*)(Parent, Handle, const VkAllocationCallbacks*);

// A handle made from a pool goes back to the pool on the pool's device.
template <class Pool> struct pooled_t {
    VkDevice device = VK_NULL_HANDLE;
    Pool pool = VK_NULL_HANDLE;
};

template <class Handle, class Parent, destroy_call_t<Parent, Handle> Destroy> class owned_handle_t {
public:
    owned_handle_t() = default;
    // Empty until a create call writes the handle through out().
    explicit owned_handle_t(Parent parent) noexcept : _parent(parent) {}
    owned_handle_t(Parent parent, Handle handle) noexcept : _parent(parent), _handle(handle) {}
    ~owned_handle_t() { reset(); }
    owned_handle_t(owned_handle_t&& other) noexcept
        : _parent(other._parent), _handle(std::exchange(other._handle, VK_NULL_HANDLE)) {}
    owned_handle_t& operator=(owned_handle_t&& other) noexcept {
        if (this != &other) {
            reset();
            _parent = other._parent;
            _handle = std::exchange(other._handle, VK_NULL_HANDLE);
        }
        return *this;
    }

    Handle get() const { return _handle; }
    const Parent& parent() const { return _parent; }
    explicit operator bool() const { return _handle != VK_NULL_HANDLE; }
    // Where a create call writes the handle; only while nothing is held.
    Handle* out() { return &_handle; }

    // Gives the handle up without destroying it.
    Handle release() noexcept { return std::exchange(_handle, VK_NULL_HANDLE); }
    void reset() noexcept {
        if (_handle != VK_NULL_HANDLE)
            Destroy(_parent, release(), nullptr);
    }

private:
    Parent _parent{};
    Handle _handle = VK_NULL_HANDLE;
};

} // namespace my_vulkan
