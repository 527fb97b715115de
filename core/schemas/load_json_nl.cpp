#include "schemas/load_json_nl.hpp"

#include "utils/char_array_stream.hpp"
#include "utils/to_text.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace korvane {

namespace {

// Errors quote at most this much of what they stopped at.
constexpr std::size_t message_limit = 400;

// The library's messages quote the token they stopped in ("last read: '...'", or "parsing '...'"
// for a number too large), which for a cut file can be most of the file: the same message with
// that token cut to an excerpt.
std::string with_short_token(const std::string& what) {
    for (std::string_view marker : {"; last read: '", " parsing '"}) {
        const auto at = what.find(marker);
        if (at == std::string::npos)
            continue;
        const auto begin = at + marker.size();
        auto end = what.rfind("'; expected ");
        if (end == std::string::npos || end < begin)
            end = what.size() > begin && what.back() == '\'' ? what.size() - 1 : what.size();
        return what.substr(0, begin) + excerpt(std::string_view(what).substr(begin, end - begin)) +
               excerpt(std::string_view(what).substr(end), message_limit);
    }
    return excerpt(what, message_limit);
}

// The library's parse error again, its text shortened; its kind, byte and position stay.
[[noreturn]] void throw_short(const nlohmann::json::parse_error& e) {
    const std::string what = e.what();
    if (what.size() <= message_limit)
        throw e;
    // "[json.exception.parse_error.N] parse error at line L, column C: " and the reason
    const auto reason = what.find(": ");
    std::size_t line = 0, column = 0;
    const auto at = what.find(" at line ");
    if (reason != std::string::npos && at != std::string::npos && at < reason &&
        std::sscanf(what.c_str() + at, " at line %zu, column %zu", &line, &column) == 2 && line > 0) {
        const nlohmann::detail::position_t position{e.byte, column, line - 1};
        throw nlohmann::json::parse_error::create(e.id, position, with_short_token(what.substr(reason + 2)),
                                                  nullptr);
    }
    throw nlohmann::json::parse_error::create(
        e.id, e.byte, with_short_token(reason == std::string::npos ? what : what.substr(reason + 2)),
        nullptr);
}

// A number too large quotes its digits.
[[noreturn]] void throw_short(const nlohmann::json::out_of_range& e) {
    const std::string what = e.what();
    if (what.size() <= message_limit)
        throw e;
    const auto name_end = what.find("] ");
    throw nlohmann::json::out_of_range::create(
        e.id, with_short_token(name_end == std::string::npos ? what : what.substr(name_end + 2)), nullptr);
}

template <typename Parse> nlohmann::json parse_shortening_errors(Parse&& parse) {
    try {
        return parse();
    } catch (const nlohmann::json::parse_error& e) {
        throw_short(e);
    } catch (const nlohmann::json::out_of_range& e) {
        throw_short(e);
    }
}

} // namespace

nlohmann::json load_json_nl(const std::filesystem::path& path, bool unwrap) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("no such file  '" + path.string() + "'");
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open the file");
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad())
            throw std::runtime_error("cannot read the file");
        auto json = parse_shortening_errors([&] { return nlohmann::json::parse(text); });
        if (unwrap && json.is_object() && json.contains("json")) {
            nlohmann::json inner = std::move(json["json"]);
            return inner;
        }
        return json;
    } catch (const std::exception& e) {
        throw std::runtime_error("error loading '" + path.string() +
                                 "': " + excerpt(e.what(), message_limit));
    }
}

nlohmann::json load_json_nl(const char* data, std::size_t length) {
    return parse_shortening_errors([&] {
        char_array_stream_t in(data, length);
        nlohmann::json json;
        in >> json;
        return json;
    });
}

} // namespace korvane
