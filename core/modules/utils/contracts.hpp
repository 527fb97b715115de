#pragma once

// Soft contracts throw std::runtime_error for the caller to handle; hard contracts end the
// process with "program failure: " and the message on standard error.

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvane {

[[noreturn]] void fail_soft(const char* message);

inline void require_soft(bool condition, const char* message) {
    if (!condition) [[unlikely]]
        fail_soft(message);
}

[[noreturn]] void fail_hard(const char* message) noexcept;

inline void require_hard(bool condition, const char* message) noexcept {
    if (!condition) [[unlikely]]
        fail_hard(message);
}

// The optional's value; fail_soft with the message when it is empty.
template <class Optional>
typename std::remove_cvref_t<Optional>::value_type require_optional(Optional&& value, const char* message) {
    if (!value) [[unlikely]]
        fail_soft(message);
    return *std::forward<Optional>(value);
}

namespace detail {
bool do_try(const char* label, const std::function<void()>& body, const std::function<void()>& fallback);
}

// Runs the body; an exception leaving it is logged as "<label> failed: <what>", then the fallback
// (if any) runs. Returns whether the body returned normally. Exceptions of the fallback propagate.
template <std::size_t N>
bool do_try(const char (&label)[N], const std::function<void()>& body,
            const std::function<void()>& fallback = {}) {
    return detail::do_try(label, body, fallback);
}

} // namespace korvane
