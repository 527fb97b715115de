#pragma once

// A parsed URL ("scheme://user:password@host:port/path?query") or a bare path.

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
    // absolute URL when one is required, or that holds a carriage return or line feed; throws
    // boost::bad_lexical_cast for a port above 65535. Without the flag, other text is a path.
    static url_t from_string(const std::string& text, bool require_absolute);

    // Always writes the "/" before the path, so a URL without path ends in "/".
    std::string to_string(bool with_credentials, bool with_query) const;

    url_t operator/(const path_t& more) const;
    url_t operator/(const std::string& text) const;

    std::optional<std::string> scheme;
    std::optional<credentials_t> credentials;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    path_t path;
    std::optional<std::string> query;
};

std::ostream& operator<<(std::ostream& out, const url_t::path_t& path);
// Credentials and query included, a non-empty password written as "***".
std::ostream& operator<<(std::ostream& out, const url_t& url);

} // namespace korvane
