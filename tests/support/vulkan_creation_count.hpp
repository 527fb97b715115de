#pragma once

// Vulkan objects made through the wrappers while it lives, counted from the error contexts their
// calls report ("creating ...", "allocating ...").

#include <atomic>
#include <cstddef>
#include <string_view>

#include "my_vulkan/results.hpp"

namespace vulkan_test {

class creation_count_t {
public:
    creation_count_t() {
        _count = 0;
        my_vulkan::require_observer = [](const char* context) {
            const std::string_view step(context);
            if (step.starts_with("creat") || step.starts_with("allocat"))
                ++_count;
        };
    }
    ~creation_count_t() { my_vulkan::require_observer = nullptr; }
    creation_count_t(const creation_count_t&) = delete;
    creation_count_t& operator=(const creation_count_t&) = delete;

    std::size_t get() const { return _count; }

private:
    static inline std::atomic<std::size_t> _count{0};
};

} // namespace vulkan_test
