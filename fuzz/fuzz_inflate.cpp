#include "networking/transport/detail/zlib_inflate.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Inflating arbitrary bytes never crashes, never passes its cap, and succeeds only when the
// bytes begin with a complete zlib stream (checked against zlib's own one-shot inflate).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t cap = 1 << 20;
    std::string output;
    auto error =
        korvane::inflate_zlib(std::string_view(reinterpret_cast<const char*>(data), size), output, cap);
    if (output.size() > cap)
        std::abort();
    if (!error) {
        std::string check(output.size() + 1, '\0');
        uLongf length = check.size();
        uLong used = size;
        // uncompress2 needs the stream's end within the input.
        if (uncompress2(reinterpret_cast<Bytef*>(check.data()), &length, data, &used) != Z_OK)
            std::abort();
        if (check.substr(0, length) != output)
            std::abort();
    }
    return 0;
}
