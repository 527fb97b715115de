/*
 * Copies the bytes from begin up to but excluding end into a vector the caller owns, so changing
 * the result leaves the embedded data untouched.
 */
#include "generated/resources/embedded.hpp"

#include <cstdio>
#include <cstring>

namespace resources {

std::vector<std::byte> copy_resource(const char* name, const unsigned char* begin, const unsigned char* end,
                                     bool verbose) {
    const auto size = static_cast<std::size_t>(end - begin);
    if (verbose)
        std::printf("resource %s: %zu\n", name, size);
    std::vector<std::byte> bytes(size);
    std::memcpy(bytes.data(), begin, size);
    return bytes;
}

} // namespace resources
