/*
 * Owns file descriptors keyed by handle type and closes each when it is replaced, when its holder
 * is overwritten or when the holder is destroyed. Callers of find only borrow the descriptor.
 */
#include "my_vulkan/exported_fds.hpp"

#include <unistd.h>
#include <utility>

namespace my_vulkan {

exported_fds_t::~exported_fds_t() {
    close_all();
}

// The exchange leaves the source map empty, so its destructor cannot close descriptors that now
// belong here.
exported_fds_t::exported_fds_t(exported_fds_t&& other) noexcept : _fds(std::exchange(other._fds, {})) {}

exported_fds_t& exported_fds_t::operator=(exported_fds_t&& other) noexcept {
    if (this != &other) {
        close_all();
        _fds = std::exchange(other._fds, {});
    }
    return *this;
}

void exported_fds_t::replace(uint32_t type, int fd) {
    if (const auto old = _fds.find(type); old != _fds.end()) {
        ::close(old->second);
        old->second = fd;
        return;
    }
    _fds.emplace(type, fd);
}

std::optional<int> exported_fds_t::find(uint32_t type) const {
    if (const auto found = _fds.find(type); found != _fds.end())
        return found->second;
    return std::nullopt;
}

void exported_fds_t::close_all() noexcept {
    for (const auto& [type, fd] : _fds)
        ::close(fd);
    _fds.clear();
}

} // namespace my_vulkan
