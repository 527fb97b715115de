#pragma once

// The file descriptors exported from one memory allocation or semaphore, one per handle type:
// move-only, closed with it.

#include <cstdint>
#include <map>
#include <optional>

namespace my_vulkan {

class exported_fds_t {
public:
    exported_fds_t() = default;
    ~exported_fds_t();
    exported_fds_t(exported_fds_t&& other) noexcept;
    exported_fds_t& operator=(exported_fds_t&& other) noexcept;

    // Takes the descriptor for the type, closing one it held for it before.
    void replace(uint32_t type, int fd);
    std::optional<int> find(uint32_t type) const;
    void close_all() noexcept;

private:
    std::map<uint32_t, int> _fds;
};

} // namespace my_vulkan
