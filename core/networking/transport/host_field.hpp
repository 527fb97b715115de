#pragma once

#include "networking/transport/server_config.hpp"

#include <string>
#include <string_view>

namespace korvane {

// The host as it stands before ":port" in a URL: an IPv6 literal bracketed.
std::string url_host(const std::string& host);

// The "Host" of a request to config, for the HTTP connection and the websocket's upgrade alike:
// the host, bracketed when it is an IPv6 literal (as in a URL), and ":port" unless the port is
// the scheme's default.
std::string host_field(const server_config_t& config);

// The absolute request target a proxy is sent: "scheme://host:port" and the origin-form target.
std::string proxy_target(const server_config_t& config, std::string_view target);

} // namespace korvane
