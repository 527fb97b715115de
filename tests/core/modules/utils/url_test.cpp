#include "utils/url.hpp"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using korvane::url_t;
using segments_t = std::vector<std::string>;

namespace {

struct parsed_t {
    std::optional<std::string> scheme, user, password, host;
    std::optional<uint16_t> port;
    segments_t segments;
    std::optional<std::string> query;
    std::optional<std::string> fragment = std::nullopt;
};

void expect_parts(const url_t& url, const parsed_t& want, const std::string& text) {
    EXPECT_EQ(url.scheme, want.scheme) << text;
    EXPECT_EQ(url.credentials.has_value(), want.user.has_value()) << text;
    if (url.credentials && want.user) {
        EXPECT_EQ(url.credentials->user, *want.user) << text;
        EXPECT_EQ(url.credentials->password, want.password) << text;
    }
    EXPECT_EQ(url.host, want.host) << text;
    EXPECT_EQ(url.port, want.port) << text;
    EXPECT_EQ(url.path.segments, want.segments) << text;
    EXPECT_EQ(url.query, want.query) << text;
    EXPECT_EQ(url.fragment, want.fragment) << text;
}

} // namespace

TEST(Url, ParsesAndPrints) {
    struct case_t {
        std::string text;
        bool absolute;
        parsed_t parts;
        std::string printed; // with credentials and query
        std::string bare;    // without either
    };
    const auto none = std::nullopt;
    const std::vector<case_t> cases = {
        {"HTTPS://Api.Example.test:8443/v1/sites?limit=5",
         true,
         {"https", none, none, "Api.Example.test", 8443, {"v1", "sites"}, "limit=5"},
         "https://Api.Example.test:8443/v1/sites?limit=5",
         "https://Api.Example.test:8443/v1/sites"},
        {"http://host", true, {"http", none, none, "host", none, {}, none}, "http://host/", "http://host/"},
        {"rtsp://admin@10.0.0.5:554/stream1",
         true,
         {"rtsp", "admin", none, "10.0.0.5", 554, {"stream1"}, none},
         "rtsp://admin@10.0.0.5:554/stream1",
         "rtsp://10.0.0.5:554/stream1"},
        {"rtsp://admin:@cam/live",
         true,
         {"rtsp", "admin", "", "cam", none, {"live"}, none},
         "rtsp://admin:@cam/live",
         "rtsp://cam/live"},
        {"rtsp://admin:se:cret@cam/live",
         true,
         {"rtsp", "admin", "se:cret", "cam", none, {"live"}, none},
         "rtsp://admin:se:cret@cam/live",
         "rtsp://cam/live"},
        {"http://a@b@host/x",
         true,
         {"http", "a@b", none, "host", none, {"x"}, none},
         "http://a@b@host/x",
         "http://host/x"},
        {"http://h//a///b/",
         true,
         {"http", none, none, "h", none, {"a", "b"}, none},
         "http://h/a/b",
         "http://h/a/b"},
        {"http://h/p?", true, {"http", none, none, "h", none, {"p"}, ""}, "http://h/p?", "http://h/p"},
        // The query begins at the first "?", also when a "/" follows.
        {"http://h/a?b/c?d",
         true,
         {"http", none, none, "h", none, {"a"}, "b/c?d"},
         "http://h/a?b/c?d",
         "http://h/a"},
        {"http://h?q", true, {"http", none, none, "h", none, {}, "q"}, "http://h/?q", "http://h/"},
        // The authority ends at "/", "?" or "#": an "@" after it cannot change the host.
        {"http://good.test/path@evil.test/x",
         true,
         {"http", none, none, "good.test", none, {"path@evil.test", "x"}, none},
         "http://good.test/path@evil.test/x",
         "http://good.test/path@evil.test/x"},
        {"http://good.test?@evil.test",
         true,
         {"http", none, none, "good.test", none, {}, "@evil.test"},
         "http://good.test/?@evil.test",
         "http://good.test/"},
        {"http://good.test#@evil.test",
         true,
         {"http", none, none, "good.test", none, {}, none, "@evil.test"},
         "http://good.test/",
         "http://good.test/"},
        // A fragment ends the path and the query; a "?" inside it starts nothing.
        {"http://h/a?q#f?g/h",
         true,
         {"http", none, none, "h", none, {"a"}, "q", "f?g/h"},
         "http://h/a?q",
         "http://h/a"},
        {"http://h/a#f?g",
         true,
         {"http", none, none, "h", none, {"a"}, none, "f?g"},
         "http://h/a",
         "http://h/a"},
        {"http://h:8#", true, {"http", none, none, "h", 8, {}, none, ""}, "http://h:8/", "http://h:8/"},
        // An empty port is the scheme's default port.
        {"http://h:/x", true, {"http", none, none, "h", 80, {"x"}, none}, "http://h:80/x", "http://h:80/x"},
        {"HTTPS://h:", true, {"https", none, none, "h", 443, {}, none}, "https://h:443/", "https://h:443/"},
        {"ws://h:?a", true, {"ws", none, none, "h", 80, {}, "a"}, "ws://h:80/?a", "ws://h:80/"},
        {"wss://[::1]:/",
         true,
         {"wss", none, none, "::1", 443, {}, none},
         "wss://[::1]:443/",
         "wss://[::1]:443/"},
        // The host is resolved and compared decoded.
        {"http://%31%32%37.0.0.1:8/x",
         true,
         {"http", none, none, "127.0.0.1", 8, {"x"}, none},
         "http://127.0.0.1:8/x",
         "http://127.0.0.1:8/x"},
        {"http://u@Ex%41mple.test",
         true,
         {"http", "u", none, "ExAmple.test", none, {}, none},
         "http://u@ExAmple.test/",
         "http://ExAmple.test/"},
        // Digits, "+", "-" and "." may follow the scheme's first letter.
        {"svn+ssh://h/r",
         true,
         {"svn+ssh", none, none, "h", none, {"r"}, none},
         "svn+ssh://h/r",
         "svn+ssh://h/r"},
        {"A1.b-c://h", true, {"a1.b-c", none, none, "h", none, {}, none}, "a1.b-c://h/", "a1.b-c://h/"},
        {"http://[::1]:8080/x",
         true,
         {"http", none, none, "::1", 8080, {"x"}, none},
         "http://[::1]:8080/x",
         "http://[::1]:8080/x"},
        {"http://h:0065535",
         true,
         {"http", none, none, "h", 65535, {}, none},
         "http://h:65535/",
         "http://h:65535/"},
        // Not absolute: a path, printed with a leading "/".
        {"v1/sites/?x=1",
         false,
         {none, none, none, none, none, {"v1", "sites"}, "x=1"},
         "/v1/sites?x=1",
         "/v1/sites"},
        {"v1/a#x?y", false, {none, none, none, none, none, {"v1", "a"}, none, "x?y"}, "/v1/a", "/v1/a"},
        {"/", false, {none, none, none, none, none, {}, none}, "/", "/"},
        {"", false, {none, none, none, none, none, {}, none}, "/", "/"},
        {"h2c://host/x",
         true,
         {"h2c", none, none, "host", none, {"x"}, none},
         "h2c://host/x",
         "h2c://host/x"},
        {"1http://host/x",
         false,
         {none, none, none, none, none, {"1http:", "host", "x"}, none},
         "/1http:/host/x",
         "/1http:/host/x"},
        {"rtsp://cam:/x",
         false,
         {none, none, none, none, none, {"rtsp:", "cam:", "x"}, none},
         "/rtsp:/cam:/x",
         "/rtsp:/cam:/x"},
        {"http://host:port/x",
         false,
         {none, none, none, none, none, {"http:", "host:port", "x"}, none},
         "/http:/host:port/x",
         "/http:/host:port/x"},
    };
    for (const auto& c : cases) {
        const url_t url = url_t::from_string(c.text, false);
        expect_parts(url, c.parts, c.text);
        EXPECT_EQ(url.to_string(true, true), c.printed) << c.text;
        EXPECT_EQ(url.to_string(false, false), c.bare) << c.text;
        if (c.absolute) {
            EXPECT_EQ(url_t::from_string(c.text, true).to_string(true, true), c.printed) << c.text;
        } else {
            try {
                url_t::from_string(c.text, true);
                ADD_FAILURE() << c.text;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), "invalid url + '" + c.text + "'");
            }
        }
    }
}

TEST(Url, Rejections) {
    struct case_t {
        std::string text;
        bool require_absolute;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"http://user:hunter2@:80/", true, "invalid url + 'http://user:***@:80/'"},
        {"http://user:hunter2@host:x/", true, "invalid url + 'http://user:***@host:x/'"},
        // A password holding "/" ends the authority early; it is still masked.
        {"http://user:pass/word@host/", true, "invalid url + 'http://user:***@host/'"},
        {"http://host/a\r\nX-Injected: 1", false, "invalid url + 'http://host/a\\r\\nX-Injected: 1'"},
        {"a\nb", false, "invalid url + 'a\\nb'"},
        // Long input is quoted in part, with its length.
        {"http://h:x/" + std::string(1000, 'a'), true,
         "invalid url + 'http://h:x/" + std::string(87, 'a') + "..." + std::string(98, 'a') +
             "' (1011 bytes)"},
        {"http://[::1/", true, "invalid url + 'http://[::1/'"},
        {"http://[[x]/", true, "invalid url + 'http://[[x]/'"},
        {"http://[]/", true, "invalid url + 'http://[]/'"},
        // No default port to stand for an empty one.
        {"rtsp://host:/", true, "invalid url + 'rtsp://host:/'"},
        // Port numbers above 65535, also where no absolute URL is required.
        {"http://h:65536/", true, "invalid url + 'http://h:65536/'"},
        {"http://h:99999999999999999999/", false, "invalid url + 'http://h:99999999999999999999/'"},
        // Decoded hosts holding what cannot stand in a host name, and broken escapes.
        {"http://ho%2Fst/", true, "invalid url + 'http://ho%2Fst/'"},
        {"http://a%40b/", true, "invalid url + 'http://a%40b/'"},
        {"http://h%3A99/", true, "invalid url + 'http://h%3A99/'"},
        {"http://h%00/", true, "invalid url + 'http://h%00/'"},
        {"http://h%2/", true, "invalid url + 'http://h%2/'"},
        {"http://h%zz/", true, "invalid url + 'http://h%zz/'"},
        {"http://%/", true, "invalid url + 'http://%/'"},
        {"http://a\\b/", true, "invalid url + 'http://a\\\\b/'"},
        {"http:///x", true, "invalid url + 'http:///x'"},
    };
    for (const auto& c : cases) {
        try {
            url_t::from_string(c.text, c.require_absolute);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(Url, StreamOutputMasksPassword) {
    std::ostringstream out;
    out << url_t::from_string("https://me:s3cret@host/a?b#f", true) << ' '
        << url_t::from_string("https://me@host/a", true) << ' ' << url_t::from_string("x//y", false).path;
    EXPECT_EQ(out.str(), "https://me:***@host/a?b#f https://me@host/a x/y");
}

TEST(Url, Paths) {
    using path_t = url_t::path_t;
    EXPECT_EQ(path_t({"a/b", "c"}).segments, (segments_t{"a", "b", "c"}));
    EXPECT_EQ(path_t::from_string("/a//b/").to_string(), "a/b");
    EXPECT_TRUE(path_t::from_string("/").empty());
    EXPECT_TRUE(path_t().empty());
    EXPECT_EQ(path_t().to_string(), "");
    EXPECT_EQ(path_t::from_string("a") / "b/c" / path_t::from_string("d"), path_t({"a", "b", "c", "d"}));
    EXPECT_FALSE(path_t::from_string("a/b") == path_t::from_string("a/c"));
    path_t p;
    p /= "x";
    p /= path_t::from_string("y");
    EXPECT_EQ(p.to_string(), "x/y");

    const url_t base = url_t::from_string("https://h:1/api?k=v", true);
    const url_t joined = base / "v1/views" / path_t({"id"});
    EXPECT_EQ(joined.to_string(true, true), "https://h:1/api/v1/views/id?k=v");
    EXPECT_EQ(base.to_string(true, true), "https://h:1/api?k=v");
    EXPECT_EQ(url_t().to_string(true, true), "/");
}

TEST(Url, PercentEncode) {
    using korvane::percent_encode;
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a b/c?d#e%\xff"), "a%20b%2Fc%3Fd%23e%25%FF");
    EXPECT_EQ(percent_encode("cam 1/seg(2).mp4", "/()"), "cam%201/seg(2).mp4");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(Url, PercentDecodingUndoesEncodingAndRefusesBrokenEscapes) {
    using korvane::percent_decode;
    struct case_t {
        std::string text;
        std::optional<std::string> decoded;
    };
    const std::vector<case_t> cases = {
        {"a%20b%2Fc%3fd", "a b/c?d"}, {"%00%FF", std::string("\0\xff", 2)},
        {"plain", "plain"},           {"", ""},
        {"%", std::nullopt},          {"a%4", std::nullopt},
        {"%zz", std::nullopt},        {"%4g", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
    const std::string bytes = "cam 1/seg(2)\xff.mp4";
    EXPECT_EQ(percent_decode(korvane::percent_encode(bytes)), bytes);
}
