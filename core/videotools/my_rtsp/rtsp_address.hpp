#pragma once

#include "utils/url.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace my_rtsp {

// Where a camera stream is served over RTSP.
struct rtsp_address_t {
    enum class transport_t { tcp = 0, udp = 1 };

    // "rtsp", the host, the port and the credentials, with the path split at "/" (empty pieces
    // dropped); always over TCP.
    rtsp_address_t(std::string host, std::optional<std::uint16_t> port, const std::string& path,
                   std::optional<korvane::url_t::credentials_t> credentials);

    korvane::url_t url;
    transport_t transport = transport_t::tcp;
};

// The url with its password masked, directly followed by "(tcp)" or "(udp)".
std::ostream& operator<<(std::ostream& out, const rtsp_address_t& address);

} // namespace my_rtsp
