#include "utils/url.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

namespace korvane {

namespace {

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What may stand between "[" and "]": an IPv6 address, possibly with an embedded IPv4 one.
bool is_ip_literal(const std::string& host) {
    return host.find(':') != std::string::npos && std::all_of(host.begin(), host.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
           });
}

// Where the scheme's "://" ends, or npos when the text does not start with letters and "://".
std::size_t authority_start(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_letter(text[i]))
        ++i;
    if (i == 0 || text.compare(i, 3, "://") != 0)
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

[[noreturn]] void invalid(const std::string& text) {
    throw std::runtime_error("invalid url + '" + masked(text) + "'");
}

// Leading "/" dropped; the query begins at the first "?".
void consume_path(std::string text, url_t& url) {
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    const std::size_t mark = text.find('?');
    if (mark != std::string::npos) {
        url.query = text.substr(mark + 1);
        text.resize(mark);
    }
    url.path = url_t::path_t::from_string(text);
}

// The authority ends at the first "/", "?" or "#" (RFC 3986), so neither the path nor a fragment
// can move the host; user information ends at the last "@" within it.
bool parse_absolute(const std::string& text, url_t& url) {
    const std::size_t start = authority_start(text);
    if (start == std::string::npos)
        return false;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = text.size();
    const std::string authority = text.substr(start, end - start);

    url_t result;
    std::string host_port = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string info = authority.substr(0, at);
        const std::size_t colon = info.find(':');
        result.credentials = url_t::credentials_t{info.substr(0, colon),
                                                  colon == std::string::npos ? "" : info.substr(colon + 1)};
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
        result.host = host_port.substr(0, colon);
        if (colon != std::string::npos) {
            has_port = true;
            port_text = host_port.substr(colon + 1);
        }
        if (result.host->empty() || result.host->find_first_of("[]") != std::string::npos)
            return false;
    }
    if (has_port) {
        if (port_text.empty() || !std::all_of(port_text.begin(), port_text.end(), is_digit))
            return false;
        result.port = boost::lexical_cast<uint16_t>(port_text);
    }

    std::string scheme = text.substr(0, start - 3);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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

url_t::path_t url_t::path_t::operator/(const std::string& text) const { return *this / from_string(text); }

url_t::path_t& url_t::path_t::operator/=(const path_t& other) {
    segments.insert(segments.end(), other.segments.begin(), other.segments.end());
    return *this;
}

url_t::path_t& url_t::path_t::operator/=(const std::string& text) { return *this /= from_string(text); }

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

std::string print(const url_t& url, bool with_credentials, bool with_query, bool mask_password) {
    std::string text;
    if (url.scheme)
        text += *url.scheme + "://";
    if (with_credentials && url.credentials) {
        text += url.credentials->user;
        if (const auto& password = url.credentials->password) {
            text += ':';
            text += mask_password && !password->empty() ? "***" : *password;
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

url_t url_t::operator/(const std::string& text) const { return *this / path_t::from_string(text); }

std::ostream& operator<<(std::ostream& out, const url_t::path_t& path) { return out << path.to_string(); }

std::ostream& operator<<(std::ostream& out, const url_t& url) { return out << print(url, true, true, true); }

} // namespace korvane
