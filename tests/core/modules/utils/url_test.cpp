#include "utils/url.hpp"

#include <sstream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

using korvane::url_t;
using segments_t = std::vector<std::string>;

namespace {

struct parsed_t {
    std::optional<std::string> scheme, user, password, host;
    std::optional<uint16_t> port;
    segments_t segments;
    std::optional<std::string> query;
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
        {"HTTPS://Api.Example.test:8443/v1/sites?limit=5", true,
         {"https", none, none, "Api.Example.test", 8443, {"v1", "sites"}, "limit=5"},
         "https://Api.Example.test:8443/v1/sites?limit=5", "https://Api.Example.test:8443/v1/sites"},
        {"http://host", true, {"http", none, none, "host", none, {}, none}, "http://host/", "http://host/"},
        {"rtsp://admin@10.0.0.5:554/stream1", true,
         {"rtsp", "admin", "", "10.0.0.5", 554, {"stream1"}, none}, "rtsp://admin:@10.0.0.5:554/stream1",
         "rtsp://10.0.0.5:554/stream1"},
        {"rtsp://admin:se:cret@cam/live", true, {"rtsp", "admin", "se:cret", "cam", none, {"live"}, none},
         "rtsp://admin:se:cret@cam/live", "rtsp://cam/live"},
        {"http://a@b@host/x", true, {"http", "a@b", "", "host", none, {"x"}, none}, "http://a@b:@host/x",
         "http://host/x"},
        {"http://h//a///b/", true, {"http", none, none, "h", none, {"a", "b"}, none}, "http://h/a/b", "http://h/a/b"},
        {"http://h/p?", true, {"http", none, none, "h", none, {"p"}, ""}, "http://h/p?", "http://h/p"},
        // The query begins at the first "?", also when a "/" follows.
        {"http://h/a?b/c?d", true, {"http", none, none, "h", none, {"a"}, "b/c?d"}, "http://h/a?b/c?d",
         "http://h/a"},
        {"http://h?q", true, {"http", none, none, "h", none, {}, "q"}, "http://h/?q", "http://h/"},
        // The authority ends at "/", "?" or "#": an "@" after it cannot change the host.
        {"http://good.test/path@evil.test/x", true,
         {"http", none, none, "good.test", none, {"path@evil.test", "x"}, none},
         "http://good.test/path@evil.test/x", "http://good.test/path@evil.test/x"},
        {"http://good.test?@evil.test", true, {"http", none, none, "good.test", none, {}, "@evil.test"},
         "http://good.test/?@evil.test", "http://good.test/"},
        {"http://good.test#@evil.test", true, {"http", none, none, "good.test", none, {"#@evil.test"}, none},
         "http://good.test/#@evil.test", "http://good.test/#@evil.test"},
        {"http://[::1]:8080/x", true, {"http", none, none, "::1", 8080, {"x"}, none}, "http://[::1]:8080/x",
         "http://[::1]:8080/x"},
        {"http://h:0065535", true, {"http", none, none, "h", 65535, {}, none}, "http://h:65535/", "http://h:65535/"},
        // Not absolute: a path, printed with a leading "/".
        {"v1/sites/?x=1", false, {none, none, none, none, none, {"v1", "sites"}, "x=1"}, "/v1/sites?x=1",
         "/v1/sites"},
        {"/", false, {none, none, none, none, none, {}, none}, "/", "/"},
        {"", false, {none, none, none, none, none, {}, none}, "/", "/"},
        {"h2c://host/x", false, {none, none, none, none, none, {"h2c:", "host", "x"}, none}, "/h2c:/host/x",
         "/h2c:/host/x"},
        {"http://host:port/x", false, {none, none, none, none, none, {"http:", "host:port", "x"}, none},
         "/http:/host:port/x", "/http:/host:port/x"},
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
        {"http://host/a\r\nX-Injected: 1", false, "invalid url + 'http://host/a\r\nX-Injected: 1'"},
        {"a\nb", false, "invalid url + 'a\nb'"},
        {"http://[::1/", true, "invalid url + 'http://[::1/'"},
        {"http://[[x]/", true, "invalid url + 'http://[[x]/'"},
        {"http://[]/", true, "invalid url + 'http://[]/'"},
        {"http://host:/", true, "invalid url + 'http://host:/'"},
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
    EXPECT_THROW(url_t::from_string("http://h:65536/", true), boost::bad_lexical_cast);
    EXPECT_THROW(url_t::from_string("http://h:99999999999999999999/", false), boost::bad_lexical_cast);
}

TEST(Url, StreamOutputMasksPassword) {
    std::ostringstream out;
    out << url_t::from_string("https://me:s3cret@host/a?b", true) << ' '
        << url_t::from_string("https://me@host/a", true) << ' ' << url_t::from_string("x//y", false).path;
    EXPECT_EQ(out.str(), "https://me:***@host/a?b https://me:@host/a x/y");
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
