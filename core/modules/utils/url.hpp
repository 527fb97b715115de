#pragma once

// A parsed URL ("scheme://user:password@host:port/path?query#fragment") or a bare path.

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct url_t {
    struct credentials_t {
        std::string user;
        std::optional<std::string> password;
    };

    class path_t {
    public:
        path_t() = default;
        // Each text is parsed as a path; their segments are appended in order.
        path_t(std::initializer_list<std::string> texts);

        // Splits at "/" and keeps the non-empty pieces.
        static path_t from_string(const std::string& text);

        // The segments joined by "/", without leading or trailing "/".
        std::string to_string() const;

        path_t operator/(const path_t& other) const;
        path_t operator/(const std::string& text) const;
        path_t& operator/=(const path_t& other);
        path_t& operator/=(const std::string& text);

        bool empty() const noexcept { return segments.empty(); }
        bool operator==(const path_t& other) const = default;

        std::vector<std::string> segments;
    };

    // Throws std::runtime_error "invalid url + '<text>'" (password masked) for text that is not an
    // absolute URL when one is required, that holds a carriage return or line feed, whose port is
    // above 65535, or whose port is empty for a scheme without a default port. Without the flag,
    // text without a scheme and "://" is a path. The host is percent-decoded.
    static url_t from_string(const std::string& text, bool require_absolute);

    // Always writes the "/" before the path, so a URL without path ends in "/". Never writes the
    // fragment, so the text can serve as a request target.
    std::string to_string(bool with_credentials, bool with_query) const;

    url_t operator/(const path_t& more) const;
    url_t operator/(const std::string& text) const;

    std::optional<std::string> scheme;
    std::optional<credentials_t> credentials;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    path_t path;
    std::optional<std::string> query;
    std::optional<std::string> fragment; // after "#"; never part of a request
};

std::ostream& operator<<(std::ostream& out, const url_t::path_t& path);
// Credentials, query and fragment included, a non-empty password written as "***".
std::ostream& operator<<(std::ostream& out, const url_t& url);

// Percent-encodes all but RFC 3986's unreserved characters and those in `keep`.
std::string percent_encode(const std::string& text, const std::string& keep = "");
// Decodes every "%XX" escape; none when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(const std::string& text);

} // namespace korvane
