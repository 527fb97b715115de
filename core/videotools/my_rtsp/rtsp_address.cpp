/*
 * Builds a stream's RTSP url by filling in a base url and joining the path to it with the url
 * type's own operator, and prints the result together with its transport.
 */
#include "videotools/my_rtsp/rtsp_address.hpp"

#include <ostream>
#include <utility>

namespace my_rtsp {

rtsp_address_t::rtsp_address_t(std::string host, std::optional<std::uint16_t> port, const std::string& path,
                               std::optional<korvane::url_t::credentials_t> credentials) {
    korvane::url_t base;
    base.scheme = "rtsp";
    base.host = std::move(host);
    base.port = port;
    base.credentials = std::move(credentials);
    url = base / path;
}

std::ostream& operator<<(std::ostream& out, const rtsp_address_t& address) {
    // The url's own output masks the password.
    return out << address.url << (address.transport == rtsp_address_t::transport_t::tcp ? "(tcp)" : "(udp)");
}

} // namespace my_rtsp
