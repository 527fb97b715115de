/*
 * Sorts Vulkan result codes into values and exceptions. acquisition_outcome maps success to an
 * empty optional and four recoverable codes to an enumerator; the rest go to
 * detail::throw_vk_failure, which builds its text with string_VkResult and throws. The inline
 * vk_require in the header ends in the same thrower, so both paths produce the same message
 * format.
 */
#include "my_vulkan/results.hpp"

#include <stdexcept>
#include <string>

namespace my_vulkan {

// Starts null, so vk_require skips the call until an observer is stored. That load is relaxed and
// orders no other memory, so data the observer reads has to be published by other means.
std::atomic<require_observer_t> require_observer{nullptr};

const char* to_string(acquisition_failure_t failure) {
    switch (failure) {
    case acquisition_failure_t::not_ready:
        return "not_ready";
    case acquisition_failure_t::timeout:
        return "timeout";
    case acquisition_failure_t::out_of_date:
        return "out_of_date";
    case acquisition_failure_t::suboptimal:
        return "suboptimal";
    }
    return "??";
}

const char* string_VkResult(VkResult result) {
    // Plain integer labels do not convert to the VkResult enum, so the switch runs on the number
    // itself.
    switch (static_cast<long long>(result)) {
    case 1:
        return "VK_NOT_READY";
    case 2:
        return "VK_TIMEOUT";
    case 3:
        return "VK_EVENT_SET";
    case 4:
        return "VK_EVENT_RESET";
    case 5:
        return "VK_INCOMPLETE";
    case 1000001003:
        return "VK_SUBOPTIMAL_KHR";
    case -1:
        return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case -2:
        return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case -3:
        return "VK_ERROR_INITIALIZATION_FAILED";
    case -4:
        return "VK_ERROR_DEVICE_LOST";
    case -5:
        return "VK_ERROR_MEMORY_MAP_FAILED";
    case -6:
        return "VK_ERROR_LAYER_NOT_PRESENT";
    case -7:
        return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case -8:
        return "VK_ERROR_FEATURE_NOT_PRESENT";
    case -9:
        return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case -10:
        return "VK_ERROR_TOO_MANY_OBJECTS";
    case -11:
        return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case -12:
        return "VK_ERROR_FRAGMENTED_POOL";
    case -1000000000:
        return "VK_ERROR_SURFACE_LOST_KHR";
    case -1000000001:
        return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case -1000001004:
        return "VK_ERROR_OUT_OF_DATE_KHR";
    case -1000003001:
        return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case -1000011001:
        return "VK_ERROR_VALIDATION_FAILED_EXT";
    case -1000012000:
        return "VK_ERROR_INVALID_SHADER_NV";
    case -1000069000:
        return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case -1000072003:
        return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
    case -1000161000:
        return "VK_ERROR_FRAGMENTATION_EXT";
    case -1000174001:
        return "VK_ERROR_NOT_PERMITTED_EXT";
    default:
        return "Unhandled VkResult";
    }
}

namespace detail {

void throw_vk_failure(VkResult result, const char* context) {
    // A null context becomes an empty prefix, because building a std::string from null is
    // undefined. With "create fence" and -4 the text is "create fence: VK_ERROR_DEVICE_LOST (-4)"
    // plus a newline.
    std::string text = context ? context : "";
    text += ": ";
    text += string_VkResult(result);
    text += " (";
    text += std::to_string(static_cast<long long>(result));
    text += ")\n";
    throw std::runtime_error(text);
}

} // namespace detail

std::optional<acquisition_failure_t> acquisition_outcome(VkResult result, const char* context) {
    switch (result) {
    case VK_SUCCESS:
        return std::nullopt;
    case VK_NOT_READY:
        return acquisition_failure_t::not_ready;
    case VK_TIMEOUT:
        return acquisition_failure_t::timeout;
    case VK_ERROR_OUT_OF_DATE_KHR:
        return acquisition_failure_t::out_of_date;
    case VK_SUBOPTIMAL_KHR:
        return acquisition_failure_t::suboptimal;
    // Other positive codes, such as VK_INCOMPLETE (5), throw here too. The thrower is
    // [[noreturn]], so no return has to follow.
    default:
        detail::throw_vk_failure(result, context);
    }
}

} // namespace my_vulkan
