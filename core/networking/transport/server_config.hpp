#pragma once

#include "utils/url.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace boost::beast::http {
template <class Allocator> class basic_fields;
template <bool isRequest, class Body, class Fields> class message;
} // namespace boost::beast::http

namespace korvane {

// One HTTP or HTTPS server endpoint: where to connect, the base path of every request and
// how requests are authorized.
struct server_config_t {
    enum class protocol_t : std::int32_t { http = 0, https = 1 };

    template <class Body>
    using request_message_t =
        boost::beast::http::message<true, Body, boost::beast::http::basic_fields<std::allocator<char>>>;

    std::string host;
    protocol_t protocol = protocol_t::http;
    url_t::path_t path;
    std::string service;
    std::function<std::optional<std::string>()> bearer_token_getter;
    std::optional<std::string> authorization_token;
    bool is_remote_connection = false;
    std::int32_t http_version = 11;

    server_config_t(std::string host, protocol_t protocol, std::string path,
                    std::optional<std::string> service);

    // "[http[s]://]host[:port][/segment...]"; what follows the longest matching prefix is
    // ignored. With search_token the fixed authorization value is read from the configuration
    // file now.
    static server_config_t from_string(const std::string& text, bool search_token,
                                       const std::string& config_file = "/etc/korvane/config.ini");
    static protocol_t protocol_from_string(const std::string& text);
    static std::optional<std::string>
    search_authorization_token(const std::string& config_file = "/etc/korvane/config.ini");
    static std::string default_service(protocol_t protocol);

    bool service_is_default() const;
    server_config_t with_path(const std::string& text) const;
    server_config_t operator/(const url_t::path_t& more) const;
    std::string to_string() const;

    // Host, protocol, port and path; tokens and the remote flag are not compared.
    bool operator==(const server_config_t& other) const;

    // Sets "Authorization": the fixed value when there is one, else "Bearer " and the token.
    // Throws std::runtime_error (without the value in its text) on a token or value that
    // cannot travel in a header.
    template <class Body> void set_auth_headers(request_message_t<Body>& request) const;
    // The same with a bearer token the caller fetched beforehand.
    template <class Body>
    void set_auth_headers(request_message_t<Body>& request,
                          const std::optional<std::string>& bearer_token) const;
};

std::ostream& operator<<(std::ostream& out, const server_config_t& config);

} // namespace korvane
