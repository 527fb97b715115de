#pragma once

#include "networking/transport/server_config.hpp"

#include <string>

namespace korvane {

// The "Host" of a request to config, for the HTTP connection and the websocket's upgrade alike:
// the host, bracketed when it is an IPv6 literal (as in a URL), and ":port" unless the port is
// the scheme's default.
std::string host_field(const server_config_t& config);

} // namespace korvane
