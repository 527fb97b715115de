#include "utils/url.hpp"

#include "utils/to_text.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include <string_view>

namespace korvane {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_scheme_char(char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// What may stand between "[" and "]": an IPv6 address, possibly with an embedded IPv4 one.
bool is_ip_literal(const std::string& host) {
    return host.find(':') != std::string::npos && std::all_of(host.begin(), host.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
}

// A host name as it is resolved and compared: nothing that could end it, move it or add a port
// when it is printed again.
bool is_host_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && std::string_view("/?#@[]:%\\").find(c) == std::string_view::npos;
}

// The host with its "%XX" escapes decoded; none for a broken escape or a character that has no
// place in a host name.
std::optional<std::string> decoded_host(const std::string& text) {
    auto host = percent_decode(text);
    if (!host || host->empty() || !std::all_of(host->begin(), host->end(), is_host_char))
        return std::nullopt;
    return host;
}

std::optional<uint16_t> default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

// Where the scheme's "://" ends, or npos when the text does not start with a scheme and "://".
std::size_t authority_start(const std::string& text) {
    if (text.empty() || !is_letter(text[0]))
        return std::string::npos;
    std::size_t i = 1;
    while (i < text.size() && is_scheme_char(text[i]))
        ++i;
    if (text.compare(i, 3, "://") != 0)
        return std::string::npos;
    return i + 3;
}

// The input for error messages: whatever could be a password (from the first ":" after "://" to
// the last "@") becomes "***". Masking too much is harmless here; a password shown is not.
std::string masked(const std::string& text) {
    const std::size_t start = authority_start(text);
    if (start == std::string::npos)
        return text;
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || at < start)
        return text;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at)
        return text;
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

// At most quoted_bytes of the input, with its length when cut, and no control byte: the message
// ends up in log lines.
[[noreturn]] void invalid(const std::string& text) {
    constexpr std::size_t quoted_bytes = 200;
    const std::string shown = masked(text);
    std::string message = "invalid url + '" + printable(excerpt(shown, quoted_bytes)) + "'";
    if (shown.size() > quoted_bytes)
        message += " (" + std::to_string(text.size()) + " bytes)";
    throw std::runtime_error(message);
}

// Leading "/" dropped; a fragment begins at the first "#" and ends everything before it, then
// the query begins at the first "?".
void consume_path(std::string text, url_t& url) {
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    if (const std::size_t hash = text.find('#'); hash != std::string::npos) {
        url.fragment = text.substr(hash + 1);
        text.resize(hash);
    }
    if (const std::size_t mark = text.find('?'); mark != std::string::npos) {
        url.query = text.substr(mark + 1);
        text.resize(mark);
    }
    url.path = url_t::path_t::from_string(text);
}

// Decimal digits up to 65535; leading zeros allowed.
std::optional<uint16_t> port_number(const std::string& digits) {
    unsigned long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// The authority ends at the first "/", "?" or "#" (RFC 3986), so neither the path nor a fragment
// can move the host; user information ends at the last "@" within it. False when the text has
// no scheme and "://"; throws when it has them but is no acceptable URL.
bool parse_absolute(const std::string& text, url_t& url) {
    const std::size_t start = authority_start(text);
    if (start == std::string::npos)
        return false;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = text.size();
    const std::string authority = text.substr(start, end - start);

    url_t result;
    std::string scheme = text.substr(0, start - 3);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    std::string host_port = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string info = authority.substr(0, at);
        const std::size_t colon = info.find(':');
        url_t::credentials_t credentials{info.substr(0, colon), std::nullopt};
        if (colon != std::string::npos)
            credentials.password = info.substr(colon + 1);
        result.credentials = std::move(credentials);
        host_port = authority.substr(at + 1);
    }

    std::string port_text;
    bool has_port = false;
    if (!host_port.empty() && host_port.front() == '[') {
        const std::size_t close = host_port.find(']');
        if (close == std::string::npos)
            return false;
        result.host = host_port.substr(1, close - 1);
        if (!is_ip_literal(*result.host))
            return false;
        const std::string after = host_port.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        const std::size_t colon = host_port.find(':');
        if (colon != std::string::npos) {
            has_port = true;
            port_text = host_port.substr(colon + 1);
        }
        result.host = decoded_host(host_port.substr(0, colon));
        if (!result.host)
            return false;
    }
    if (has_port) {
        if (port_text.empty()) {
            // "host:" names the scheme's default port.
            result.port = default_port(scheme);
        } else if (std::all_of(port_text.begin(), port_text.end(), is_digit)) {
            result.port = port_number(port_text);
            if (!result.port)
                invalid(text);
        }
        if (!result.port)
            return false;
    }

    result.scheme = std::move(scheme);
    consume_path(text.substr(end), result);
    url = std::move(result);
    return true;
}

} // namespace

url_t::path_t::path_t(std::initializer_list<std::string> texts) {
    for (const auto& text : texts)
        *this /= from_string(text);
}

url_t::path_t url_t::path_t::from_string(const std::string& text) {
    path_t path;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            path.segments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

std::string url_t::path_t::to_string() const {
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            text += '/';
        text += segments[i];
    }
    return text;
}

url_t::path_t url_t::path_t::operator/(const path_t& other) const {
    path_t result = *this;
    result /= other;
    return result;
}

url_t::path_t url_t::path_t::operator/(const std::string& text) const {
    return *this / from_string(text);
}

url_t::path_t& url_t::path_t::operator/=(const path_t& other) {
    segments.insert(segments.end(), other.segments.begin(), other.segments.end());
    return *this;
}

url_t::path_t& url_t::path_t::operator/=(const std::string& text) {
    return *this /= from_string(text);
}

url_t url_t::from_string(const std::string& text, bool require_absolute) {
    // Line breaks never belong in a URL; they would end a request line or header.
    if (text.find_first_of("\r\n") != std::string::npos)
        invalid(text);
    url_t url;
    if (parse_absolute(text, url))
        return url;
    if (require_absolute)
        invalid(text);
    consume_path(text, url);
    return url;
}

namespace {

std::string print(const url_t& url, bool with_credentials, bool with_query, bool for_log) {
    std::string text;
    if (url.scheme)
        text += *url.scheme + "://";
    if (with_credentials && url.credentials) {
        text += url.credentials->user;
        if (const auto& password = url.credentials->password) {
            text += ':';
            text += for_log && !password->empty() ? "***" : *password;
        }
        text += '@';
    }
    if (url.host)
        text += url.host->find(':') != std::string::npos ? "[" + *url.host + "]" : *url.host;
    if (url.port)
        text += ":" + std::to_string(*url.port);
    text += '/';
    text += url.path.to_string();
    if (with_query && url.query)
        text += "?" + *url.query;
    if (for_log && url.fragment)
        text += "#" + *url.fragment;
    return text;
}

} // namespace

std::string url_t::to_string(bool with_credentials, bool with_query) const {
    return print(*this, with_credentials, with_query, false);
}

url_t url_t::operator/(const path_t& more) const {
    url_t result = *this;
    result.path /= more;
    return result;
}

url_t url_t::operator/(const std::string& text) const {
    return *this / path_t::from_string(text);
}

std::ostream& operator<<(std::ostream& out, const url_t::path_t& path) {
    return out << path.to_string();
}

std::ostream& operator<<(std::ostream& out, const url_t& url) {
    return out << print(url, true, true, true);
}

std::optional<std::string> percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        out += c;
    }
    return out;
}

std::string percent_encode(const std::string& text, const std::string& keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = is_letter(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace korvane
