#include "networking/transport/server_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

// Any text either fails to parse with a runtime error or gives an endpoint whose printed form
// parses back to an equal endpoint. Short texts also agree with the endpoint pattern as a regex:
// the scheme counts only when a host follows it, and a host is a bracketed literal (kept without
// its brackets) or a name that does not start with a bracket.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::regex pattern(
        R"(^(?:(https?)://(?=[^/:])|(?!https?://[^/:]))(?:\[([^\]/]+)\]|([^/:\[][^/:]*))(:(\d+))?((/[^/]+)*))");
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::smatch match;
    const bool short_text = size <= 512;
    const bool matched = short_text && std::regex_search(text, match, pattern);
    try {
        auto config = korvane::server_config_t::from_string(text, false);
        auto again = korvane::server_config_t::from_string(config.to_string(), false);
        if (!(again == config) || again.service != config.service)
            std::abort();
        if (short_text) {
            if (!matched || config.host != (match[2].matched ? match[2] : match[3]).str())
                std::abort();
            if (config.path != korvane::url_t::path_t::from_string(match[6].str()))
                std::abort();
            if (match[5].length() > 0 && config.service != match[5].str())
                std::abort();
        }
    } catch (const std::runtime_error&) {
        if (matched)
            std::abort();
    }
    return 0;
}
