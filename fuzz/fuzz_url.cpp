// Parsing any text either fails with the parse error or gives a URL whose printed form parses
// back to the same printed form, never carries the fragment and names a decoded host.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "utils/url.hpp"

namespace {

void check(const std::string& text, bool require_absolute) {
    korvane::url_t url;
    try {
        url = korvane::url_t::from_string(text, require_absolute);
    } catch (const std::runtime_error&) {
        return;
    }
    if (require_absolute && (!url.scheme || !url.host))
        __builtin_trap();
    for (const auto& segment : url.path.segments)
        if (segment.empty() || segment.find('/') != std::string::npos)
            __builtin_trap();
    if (url.host && url.host->find_first_of(std::string("%/?#@\0", 6)) != std::string::npos)
        __builtin_trap();
    const std::string printed = url.to_string(true, true);
    if (printed.find_first_of("#\r\n") != std::string::npos)
        __builtin_trap();
    const korvane::url_t again = korvane::url_t::from_string(printed, false);
    if (again.to_string(true, true) != printed || again.host != url.host || again.port != url.port ||
        again.path.segments != url.path.segments || again.query != url.query)
        __builtin_trap();
    (void)url.to_string(false, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    return 0;
}
