#pragma once

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace korvane {

// The stream output of a value, for trace and error texts.
template <typename T> std::string to_text(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The text of a value that may be missing, "-" for none.
template <typename T> std::string optional_text(const std::optional<T>& value) {
    return value ? to_text(*value) : std::string("-");
}

inline const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// A text quoted in an error or log line, however long it is: the text itself when it has at
// most `limit` bytes, otherwise its beginning and its end around "...", `limit` bytes in all,
// cut between UTF-8 characters.
inline std::string excerpt(std::string_view text, std::size_t limit = 100) {
    if (text.size() <= limit)
        return std::string(text);
    const auto is_continuation = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    const std::size_t keep = limit > 3 ? (limit - 3) / 2 : 0;
    std::size_t head = keep;
    while (head > 0 && is_continuation(head))
        --head;
    std::size_t tail = text.size() - keep;
    while (tail < text.size() && is_continuation(tail))
        ++tail;
    std::string out(text.substr(0, head));
    out += "...";
    out += text.substr(tail);
    return out;
}

// Outside text (a server's, a file's) for a log line: control bytes, DEL and the backslash as C
// escapes ("\n", "\x1b", "\\"), so that it can neither end the line nor drive a terminal.
inline std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && c != '\\') {
            out += c;
            continue;
        }
        out += '\\';
        switch (c) {
        case '\\':
            out += '\\';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += 'x';
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

// The value of a hexadecimal digit in either case, or -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace korvane
