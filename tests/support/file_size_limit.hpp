#pragma once
// Lowers the process's file size limit for a scope, standing in for a full disk: a write past
// the limit fails with EFBIG, since SIGXFSZ is ignored meanwhile. Both are restored on leaving,
// also when an assertion leaves the scope early.

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvane::test {

class file_size_limit_t {
public:
    explicit file_size_limit_t(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &_before) != 0)
            throw std::runtime_error(std::string("getrlimit: ") + std::strerror(errno));
        rlimit small = _before;
        small.rlim_cur = bytes;
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
            std::signal(SIGXFSZ, _handler);
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
        }
    }
    ~file_size_limit_t() {
        ::setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _handler);
    }
    file_size_limit_t(const file_size_limit_t&) = delete;
    file_size_limit_t& operator=(const file_size_limit_t&) = delete;

private:
    rlimit _before{};
    void (*_handler)(int) = SIG_DFL;
};

} // namespace korvane::test
