/*
 * Turns endpoint text into a server_config_t, prints and compares endpoints, and writes the
 * Authorization header of requests. from_string splits the text with match_endpoint, maps the
 * scheme to a protocol and lets the constructor fill in a default port; the INI file is read at
 * that moment, and only when the caller asks. set_auth_headers checks each credential before
 * writing it, and the fixed value, written last, replaces the bearer token.
 */
#include "networking/transport/server_config.hpp"

#include "networking/transport/host_field.hpp"
#include "utils/trace.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/format.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace korvane {

namespace {

// The prefix that "^((https?)://)?([^/:]+|\[[^/\]]+\])(:(\d+))?((/[^/]+)*)" matches, found by
// hand: std::regex recurses once per character and overflows the stack on long texts. A bracketed
// host is an IPv6 literal, kept without its brackets.
struct endpoint_match_t {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

std::optional<endpoint_match_t> match_endpoint(const std::string& text) {
    auto host_end = [&](std::size_t from) { return text.find_first_of("/:", from); };
    endpoint_match_t match;
    std::size_t at = 0;
    for (const char* scheme : {"https", "http"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (text.compare(0, prefix.size(), prefix) == 0) {
            auto end = std::min(host_end(prefix.size()), text.size());
            // The optional scheme group is given up when no host follows it.
            if (end > prefix.size()) {
                match.scheme = scheme;
                at = prefix.size();
            }
            break;
        }
    }
    if (at < text.size() && text[at] == '[') {
        // An opening bracket commits to the bracketed form: a slash before the closing bracket, no
        // closing bracket or nothing between them rejects the whole text. "[::1]:80" gives host
        // "::1" and leaves "at" on the colon.
        const auto close = text.find_first_of("]/", at + 1);
        if (close == std::string::npos || text[close] != ']' || close == at + 1)
            return std::nullopt;
        match.host = text.substr(at + 1, close - at - 1);
        at = close + 1;
    } else {
        const auto end = std::min(host_end(at), text.size());
        if (end == at)
            return std::nullopt;
        match.host = text.substr(at, end - at);
        at = end;
    }
    // A colon counts only with a digit after it. In "host:abc" it stays unconsumed, so the path
    // loop does not start either and the rest is dropped. The cast matters because std::isdigit is
    // undefined for negative char values.
    if (at + 1 < text.size() && text[at] == ':' && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
        auto digits_end = at + 1;
        while (digits_end < text.size() && std::isdigit(static_cast<unsigned char>(text[digits_end])))
            ++digits_end;
        match.port = text.substr(at + 1, digits_end - at - 1);
        at = digits_end;
    }
    const auto path_begin = at;
    // Each pass takes one slash and the non-empty segment after it, so both "/a/" and "/a//b"
    // yield "/a".
    while (at + 1 < text.size() && text[at] == '/' && text[at + 1] != '/') {
        auto next = std::min(text.find('/', at + 1), text.size());
        at = next;
    }
    match.path = text.substr(path_begin, at - path_begin);
    return match;
}

// RFC 6750 b64token characters; trailing "=" padding is allowed.
bool is_bearer_token(const std::string& token) {
    // Spelled-out ranges keep the answer independent of the C locale, which std::isalnum would
    // consult.
    auto is_token_char = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    };
    // Only trailing "=" is set aside: "ab==" has a body of two characters, while "a=b" fails
    // because its "=" lies inside the body.
    auto end = token.find_last_not_of('=');
    std::size_t body_end = end == std::string::npos ? 0 : end + 1;
    return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(body_end),
                       [&](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// A line break would end the field and let the remainder pass for another header. The explicit
// length 3 keeps the NUL in the search set; without it the string would stop before that
// character.
bool is_header_value(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

// A missing service becomes the protocol's default port. The getter starts as a function returning
// no token, because set_auth_headers calls it unconditionally and an empty std::function would
// throw.
server_config_t::server_config_t(std::string host_, protocol_t protocol_, std::string path_,
                                 std::optional<std::string> service_)
    : host(std::move(host_)), protocol(protocol_), path(url_t::path_t::from_string(path_)),
      service(service_ ? std::move(*service_) : default_service(protocol_)),
      bearer_token_getter([] { return std::optional<std::string>(); }) {}

server_config_t server_config_t::from_string(const std::string& text, bool search_token,
                                             const std::string& config_file) {
    auto match = match_endpoint(text);
    if (!match)
        throw std::runtime_error("invalid server config string: '" + text + "'");
    protocol_t protocol = protocol_t::http;
    // match_endpoint yields only "http", "https" or nothing, so this call cannot throw here; text
    // without a scheme means plain HTTP.
    if (!match->scheme.empty())
        protocol = protocol_from_string(match->scheme);
    std::optional<std::string> service;
    if (!match->port.empty())
        service = match->port;
    server_config_t config(match->host, protocol, match->path, std::move(service));
    if (search_token)
        config.authorization_token = search_authorization_token(config_file);
    return config;
}

server_config_t::protocol_t server_config_t::protocol_from_string(const std::string& text) {
    if (text == "http")
        return protocol_t::http;
    if (text == "https")
        return protocol_t::https;
    throw std::runtime_error("unknown protocol");
}

// A missing file, a missing key and an INI file that fails to parse all return nullopt; only the
// trace tells them apart.
std::optional<std::string> server_config_t::search_authorization_token(const std::string& config_file) {
    if (!std::filesystem::exists(std::filesystem::status(config_file))) {
        TRACE2_FREE(boost::format("did not find config file '%s'") % config_file);
        return std::nullopt;
    }
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(config_file, tree);
        // The dot separates section from key: the value is authorization_token under [webserver].
        // It later becomes the entire header value, so it has to include its scheme word, such as
        // "Basic".
        if (auto token = tree.get_optional<std::string>("webserver.authorization_token")) {
            // The trace names the file and leaves out the value, which is a credential.
            TRACE2_FREE(boost::format("found authorization token in config file '%s'") % config_file);
            return *token;
        }
        TRACE2_FREE(boost::format("did not find authorization token in config file '%s'") % config_file);
    } catch (const std::exception& error) {
        TRACE2_FREE(boost::format("failed to parse config file '%s': %s") % config_file % error.what());
    }
    return std::nullopt;
}

std::string server_config_t::default_service(protocol_t protocol) {
    return protocol == protocol_t::https ? "443" : "80";
}

// Compares text, unlike operator==: "080" over HTTP is not the default here, so to_string prints
// it.
bool server_config_t::service_is_default() const {
    return service == default_service(protocol);
}

server_config_t server_config_t::with_path(const std::string& text) const {
    return *this / url_t::path_t::from_string(text);
}

// The copy keeps the tokens, getter, remote flag and HTTP version, so requests to the derived
// endpoint are authorized like those to this one.
server_config_t server_config_t::operator/(const url_t::path_t& more) const {
    server_config_t copy = *this;
    copy.path /= more;
    return copy;
}

std::string server_config_t::to_string() const {
    // The last arm is reached only by a value outside the enumeration, for example one cast from
    // an integer.
    std::string text = protocol == protocol_t::http    ? "http"
                       : protocol == protocol_t::https ? "https"
                                                       : "???";
    text += "://" + url_host(host);
    if (!service_is_default())
        text += ":" + service;
    if (!path.empty())
        text += "/" + path.to_string();
    return text;
}

namespace {

// Ports written with leading zeros name the same port.
bool same_port(const std::string& a, const std::string& b) {
    auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // Service names and empty strings are compared as plain text, so "http" does not equal "80".
    if (!digits(a) || !digits(b))
        return a == b;
    // Comparing the remaining digits as text avoids overflow however long they are. "080" and "80"
    // both reduce to "80"; an all-zero string finds no other digit, and the clamp reduces it to an
    // empty string.
    auto significant = [](const std::string& s) {
        return s.substr(std::min(s.find_first_not_of('0'), s.size()));
    };
    return significant(a) == significant(b);
}

} // namespace

// http_version is left out as well, and so is the getter, since two std::function objects cannot
// be compared.
bool server_config_t::operator==(const server_config_t& other) const {
    return host == other.host && protocol == other.protocol && same_port(service, other.service) &&
           path == other.path;
}

std::ostream& operator<<(std::ostream& out, const server_config_t& config) {
    return out << config.to_string();
}

// Asks the getter anew on each call, so a renewed token is picked up by the next request. It is
// asked even when a fixed value will replace its answer.
template <class Body> void server_config_t::set_auth_headers(request_message_t<Body>& request) const {
    set_auth_headers(request, bearer_token_getter());
}

template <class Body>
void server_config_t::set_auth_headers(request_message_t<Body>& request,
                                       const std::optional<std::string>& token) const {
    // set replaces a field of the same name, so the order of these two blocks decides which
    // credential is sent. A malformed bearer token throws even if a fixed value exists. With
    // neither present, the request is left untouched.
    if (token) {
        if (!is_bearer_token(*token))
            throw std::runtime_error("bearer token holds characters not allowed in a token");
        request.set(boost::beast::http::field::authorization, "Bearer " + *token);
    }
    if (authorization_token) {
        if (!is_header_value(*authorization_token))
            throw std::runtime_error("authorization value holds a line break or NUL");
        request.set(boost::beast::http::field::authorization, *authorization_token);
    }
}

// The template bodies are visible only here, so each body type used elsewhere needs both overloads
// instantiated in this list.
template void server_config_t::set_auth_headers<boost::beast::http::string_body>(
    request_message_t<boost::beast::http::string_body>&) const;
template void server_config_t::set_auth_headers<boost::beast::http::string_body>(
    request_message_t<boost::beast::http::string_body>&, const std::optional<std::string>&) const;
template void server_config_t::set_auth_headers<boost::beast::http::vector_body<char>>(
    request_message_t<boost::beast::http::vector_body<char>>&) const;
template void server_config_t::set_auth_headers<boost::beast::http::vector_body<char>>(
    request_message_t<boost::beast::http::vector_body<char>>&, const std::optional<std::string>&) const;
template void server_config_t::set_auth_headers<boost::beast::http::empty_body>(
    request_message_t<boost::beast::http::empty_body>&) const;
template void server_config_t::set_auth_headers<boost::beast::http::empty_body>(
    request_message_t<boost::beast::http::empty_body>&, const std::optional<std::string>&) const;

} // namespace korvane
