#include "networking/transport/host_field.hpp"

namespace korvane {

std::string url_host(const std::string& host) {
    // No name holds a colon: one in the host makes it an IPv6 literal. A host that starts with a
    // bracket is bracketed too, or it would read back as an unclosed literal.
    if (!host.empty() && host.front() == '[' && host.back() == ']')
        return host;
    if (host.find(':') != std::string::npos || (!host.empty() && host.front() == '['))
        return "[" + host + "]";
    return host;
}

std::string host_field(const server_config_t& config) {
    std::string field = url_host(config.host);
    if (!config.service_is_default())
        field += ":" + config.service;
    return field;
}

std::string proxy_target(const server_config_t& config, std::string_view target) {
    const char* scheme = config.protocol == server_config_t::protocol_t::https ? "https" : "http";
    std::string text = std::string(scheme) + "://" + url_host(config.host) + ":" + config.service;
    text += target;
    return text;
}

} // namespace korvane
