#pragma once

// How a failed Vulkan call becomes an error, and the non-fatal outcomes of acquiring or presenting
// a swap-chain image.

#include <atomic>
#include <optional>

#include <vulkan/vulkan.h>

namespace my_vulkan {

enum class acquisition_failure_t : int { not_ready = 0, timeout = 1, out_of_date = 2, suboptimal = 3 };

// "not_ready", "timeout", "out_of_date", "suboptimal"; "??" for any other value.
const char* to_string(acquisition_failure_t failure);

// The result's name; "Unhandled VkResult" for codes without one (VK_SUCCESS included).
const char* string_VkResult(VkResult result);

namespace detail {
[[noreturn]] void throw_vk_failure(VkResult result, const char* context);
}

// Test hook: when set, sees the context of every checked call, so that a test can count the
// objects created ("creating …", "create …", "allocating …").
using require_observer_t = void (*)(const char* context);
extern std::atomic<require_observer_t> require_observer;

// Throws "<context>: <name> (<code>)\n" for every result but VK_SUCCESS, the positive ones too.
inline void vk_require(VkResult result, const char* context) {
    if (const auto observer = require_observer.load(std::memory_order_relaxed)) [[unlikely]]
        observer(context);
    if (result != VK_SUCCESS) [[unlikely]]
        detail::throw_vk_failure(result, context);
}

// Acquisition and presentation: success is empty, the four non-fatal results their outcome
// (a suboptimal image was still acquired or presented); anything else throws with the context.
std::optional<acquisition_failure_t> acquisition_outcome(VkResult result, const char* context);

} // namespace my_vulkan
