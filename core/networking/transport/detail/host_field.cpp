#include "networking/transport/detail/host_field.hpp"

namespace korvane {

std::string host_field(const server_config_t& config) {
    const auto& host = config.host;
    // No name holds a colon: one in the host makes it an IPv6 literal.
    std::string field = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    if (!config.service_is_default())
        field += ":" + config.service;
    return field;
}

} // namespace korvane
