/*
 * Checks how an endpoint text turns into a server configuration and back, and what the
 * configuration then adds to a request. Parsing splits the text into protocol, host, port and
 * path. Printing leaves out a default port, and the printed text must parse to an equal
 * configuration. Hosts that contain colons get brackets where a port may follow. The authorization
 * value comes from a config file or a getter, and the tests watch that it reaches neither the
 * trace nor an error message and enters a header only when well formed.
 */
#include "networking/transport/easy_websocket.hpp"
#include "networking/transport/host_field.hpp"
#include "networking/transport/server_config.hpp"
#include "support/scratch_dir.hpp"
#include "utils/trace.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>

#include <filesystem>
#include <fstream>

namespace korvane {
namespace {

using protocol_t = server_config_t::protocol_t;
namespace http = boost::beast::http;

// Parsing takes the longest start of the text that fits the form and drops the rest, so odd input
// often gives a shorter endpoint instead of an error. The printed text shows what was kept.
TEST(ServerConfig, ParsesAndPrintsEndpointTexts) {
    struct case_t {
        std::string text;
        std::string host;
        protocol_t protocol;
        std::string service;
        std::vector<std::string> segments;
        std::string printed;
    };
    const std::vector<case_t> cases{
        {"H", "H", protocol_t::http, "80", {}, "http://H"},
        {"https://H", "H", protocol_t::https, "443", {}, "https://H"},
        {"https://H:81/a/b/", "H", protocol_t::https, "81", {"a", "b"}, "https://H:81/a/b"},
        {"H/a//b", "H", protocol_t::http, "80", {"a"}, "http://H/a"},
        {"H:abc", "H", protocol_t::http, "80", {}, "http://H"},
        {"HTTP://H", "HTTP", protocol_t::http, "80", {}, "http://HTTP"},
        {"H/a?x=1", "H", protocol_t::http, "80", {"a?x=1"}, "http://H/a?x=1"},
        {"http://10.0.0.1:443", "10.0.0.1", protocol_t::http, "443", {}, "http://10.0.0.1:443"},
        {"https://H:0443", "H", protocol_t::https, "0443", {}, "https://H:0443"},
        {"https:///x", "https", protocol_t::http, "80", {}, "http://https"},
        {"H:81x/a", "H", protocol_t::http, "81", {}, "http://H:81"},
        {"H/a:b/c", "H", protocol_t::http, "80", {"a:b", "c"}, "http://H/a:b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = server_config_t::from_string(c.text, false);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.protocol, c.protocol);
        EXPECT_EQ(config.service, c.service);
        EXPECT_EQ(config.path.segments, c.segments);
        EXPECT_EQ(config.to_string(), c.printed);
        EXPECT_FALSE(config.authorization_token);
        // The getter can be called without a check even when nobody set one; it then returns no
        // token.
        EXPECT_FALSE(config.bearer_token_getter());
        // Beast writes the HTTP version as major times ten plus minor, so 11 means HTTP/1.1.
        EXPECT_EQ(config.http_version, 11);
        std::ostringstream out;
        out << config;
        EXPECT_EQ(out.str(), c.printed);
        EXPECT_EQ(server_config_t::from_string(c.printed, false), config);
    }
}

// A parser that recursed once for each character or segment could run out of stack on this text,
// which has a host of 100000 characters and 50000 path segments.
TEST(ServerConfig, ParsesVeryLongTexts) {
    std::string text = "https://" + std::string(100000, 'h') + ":8443";
    for (int i = 0; i < 50000; ++i)
        text += "/a";
    auto config = server_config_t::from_string(text, false);
    EXPECT_EQ(config.host.size(), 100000u);
    EXPECT_EQ(config.service, "8443");
    EXPECT_EQ(config.path.segments.size(), 50000u);
}

// What these texts share is that no host can be found in them. The empty text fails as well
// instead of giving a default.
TEST(ServerConfig, RejectsTextsThatDoNotParse) {
    for (std::string text : {"", ":80", "/a", "://H"}) {
        SCOPED_TRACE(text);
        try {
            server_config_t::from_string(text, false);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // The message quotes the whole input, so the caller can tell which setting was wrong.
            EXPECT_EQ(std::string(error.what()), "invalid server config string: '" + text + "'");
        }
    }
    EXPECT_THROW(server_config_t::protocol_from_string("HTTPS"), std::runtime_error);
    EXPECT_EQ(server_config_t::protocol_from_string("https"), protocol_t::https);
}

// The port is compared by its number, so 81 equals 081. The token, the getter, the remote flag and
// the HTTP version differ between a and b without making them unequal.
TEST(ServerConfig, ComparesHostProtocolPortAndPathOnly) {
    auto a = server_config_t::from_string("https://H:81/a", false);
    auto b = server_config_t::from_string("https://H:081/a", false);
    b.authorization_token = "x";
    b.bearer_token_getter = [] { return std::optional<std::string>("t"); };
    b.is_remote_connection = true;
    b.http_version = 10;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == server_config_t::from_string("http://H:81/a", false));
    EXPECT_FALSE(a == server_config_t::from_string("https://H:81/b", false));
    EXPECT_FALSE(a == server_config_t::from_string("https://G:81/a", false));
    // A site's local and remote address may differ only by port.
    EXPECT_FALSE(a == server_config_t::from_string("https://H:82/a", false));
    EXPECT_FALSE(a == server_config_t::from_string("https://H/a", false));
    // A port left out counts as the protocol's default, so this equals an explicit 443, while the
    // line above differs from port 81.
    EXPECT_EQ(server_config_t::from_string("https://H/a", false),
              server_config_t::from_string("https://H:443/a", false));

    // Empty parts are skipped here, so "/b//c/" adds both b and c. That is unlike an endpoint
    // text, where parsing ends at the double slash.
    auto longer = a.with_path("/b//c/");
    EXPECT_EQ(longer.path.segments, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ((a / url_t::path_t::from_string("d")).to_string(), "https://H:81/a/d");
    // Both ways of extending the path return a new configuration and leave the one they start from
    // as it was.
    EXPECT_EQ(a.path.segments, std::vector<std::string>{"a"});
    EXPECT_TRUE(server_config_t("H", protocol_t::https, "", std::nullopt).service_is_default());
}

// Every place a host meets a port: the "Host" field, the printed endpoint (which parses back), a
// proxy's request target and the websocket's description.
TEST(ServerConfig, HostsAreBracketedWhereverTheyMeetAPort) {
    // The first two texts, field and printed, leave out the protocol's default port. The other
    // two, proxied and websocket, name the port even then.
    struct case_t {
        std::string host;
        protocol_t protocol;
        std::optional<std::string> service;
        std::string field;
        std::string printed;
        std::string proxied;
        std::string websocket;
    };
    // Whether a port is the default depends on the protocol: 80 is shown for https but hidden for
    // http. A host with colons, such as ::1, is bracketed even when no port follows, because its
    // last group could otherwise be read as a port.
    const std::vector<case_t> cases{
        {"example.test", protocol_t::http, std::nullopt, "example.test", "http://example.test",
         "http://example.test:80/x", "ws://example.test:80/"},
        {"example.test", protocol_t::https, "443", "example.test", "https://example.test",
         "https://example.test:443/x", "wss://example.test:443/"},
        {"example.test", protocol_t::https, "80", "example.test:80", "https://example.test:80",
         "https://example.test:80/x", "wss://example.test:80/"},
        {"127.0.0.1", protocol_t::http, "8080", "127.0.0.1:8080", "http://127.0.0.1:8080",
         "http://127.0.0.1:8080/x", "ws://127.0.0.1:8080/"},
        {"::1", protocol_t::http, "8080", "[::1]:8080", "http://[::1]:8080", "http://[::1]:8080/x",
         "ws://[::1]:8080/"},
        {"::1", protocol_t::https, std::nullopt, "[::1]", "https://[::1]", "https://[::1]:443/x",
         "wss://[::1]:443/"},
        {"fe80::1:2", protocol_t::http, "80", "[fe80::1:2]", "http://[fe80::1:2]", "http://[fe80::1:2]:80/x",
         "ws://[fe80::1:2]:80/"},
    };
    boost::asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const server_config_t config(c.host, c.protocol, "", c.service);
        EXPECT_EQ(host_field(config), c.field);
        EXPECT_EQ(config.to_string(), c.printed);
        EXPECT_EQ(server_config_t::from_string(c.printed, false), config);
        EXPECT_EQ(proxy_target(config, "/x"), c.proxied);
        // Creating the websocket is enough to get its description. The io_context is never run, so
        // the test needs no server at these addresses.
        EXPECT_EQ(easy_websocket_t::create(io, config, false)->description().str(), c.websocket);
    }
    // A host given bracketed is not bracketed again.
    EXPECT_EQ(host_field(server_config_t("[::1]", protocol_t::http, "", "81")), "[::1]:81");
}

// The brackets mark where the host ends and are not stored, so "[::1]:8443" gives the host ::1 and
// the port 8443. Colons inside them do not start a port.
TEST(ServerConfig, ParsesBracketedIpv6Hosts) {
    struct case_t {
        std::string text;
        std::string host;
        std::string service;
        std::vector<std::string> segments;
    };
    const std::vector<case_t> cases{
        {"[::1]:8443", "::1", "8443", {}},
        {"https://[::1]:8443/a", "::1", "8443", {"a"}},
        {"http://[fe80::1:2]/a/b", "fe80::1:2", "80", {"a", "b"}},
        {"[::1]", "::1", "80", {}},
        // A bracketed host that itself starts with a bracket prints bracketed again.
        {"[[x]/a", "[x", "80", {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto config = server_config_t::from_string(c.text, false);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.service, c.service);
        EXPECT_EQ(config.path.segments, c.segments);
        EXPECT_EQ(server_config_t::from_string(config.to_string(), false), config);
    }
    // A bracket that is never closed, an empty pair and a slash inside the brackets are errors.
    // The parser does not fall back to a shorter match here.
    for (std::string text : {"[::1", "http://[]:80", "[::1/a]"})
        EXPECT_THROW(server_config_t::from_string(text, false), std::runtime_error) << text;
}

// Turns on the trace of the token search for the length of each test, as the tests read its
// messages from stderr. TearDown turns it off again so that later tests in the same process do not
// print them.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        trace2::set_flags({nullptr, "search_authorization_token", 0, 0, 0xffffffffu}, true);
    }
    void TearDown() override {
        trace2::set_flags({nullptr, "search_authorization_token", 0, 0, 0xffffffffu}, false);
    }
    // Each call writes to the same name, so a second one in a test replaces the first file.
    std::string write(const std::string& text) { return dir.write("config.ini", text).string(); }
    test::scratch_dir_t dir;
};

TEST_F(ConfigFile, SearchFindsMissesAndSurvivesBadFilesWithoutShowingTheToken) {
    // The checks below search the trace for the start of the second word, so a message that shows
    // only part of the value is caught too.
    const std::string secret = "Basic c2VjcmV0LXZhbHVl";
    struct case_t {
        std::optional<std::string> contents; // none: no file
        std::optional<std::string> token;
        std::string trace;
    };
    // A broken line or a repeated key spoils the whole file. No token is returned although a good
    // token line comes first, and parsing the endpoint still succeeds.
    const std::vector<case_t> cases{
        {std::nullopt, std::nullopt, "did not find config file '"},
        {"[webserver]\nauthorization_token = " + secret + "\n", secret,
         "found authorization token in config file '"},
        {"[webserver]\nother = 1\n", std::nullopt, "did not find authorization token in config file '"},
        {"[webserver]\nauthorization_token = " + secret + "\nthis line is broken\n", std::nullopt,
         "failed to parse config file '"},
        {"[webserver]\nauthorization_token = " + secret + "\nauthorization_token = " + secret + "\n",
         std::nullopt, "failed to parse config file '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        // This name is never written, so the case without contents meets a missing file.
        std::string path = (dir / "absent.ini").string();
        if (c.contents)
            path = write(*c.contents);
        // Capturing has to begin before the configuration is made, because the file is searched
        // during from_string.
        testing::internal::CaptureStderr();
        auto config = server_config_t::from_string("https://H/api", true, path);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.authorization_token, c.token);
        // Each message ends with the quoted path, which ties it to the file that was passed in.
        EXPECT_NE(output.find(c.trace + path + "'"), std::string::npos) << output;
        EXPECT_EQ(output.find("c2VjcmV0"), std::string::npos) << output;
        // Removing a file that does not exist is no error, so the case that wrote none passes here
        // too.
        std::filesystem::remove(dir / "config.ini");
    }
}

// The file holds a token and the trace is on, so a search would show up either as output or as a
// token in the configuration.
TEST_F(ConfigFile, WithoutTheTokenFlagTheFileIsNeverRead) {
    auto path = write("[webserver]\nauthorization_token = x\n");
    testing::internal::CaptureStderr();
    auto config = server_config_t::from_string("H", false, path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(config.authorization_token);
}

// Collects the authorization fields in a request after the configuration has set its own. A
// request may hold several fields of one name, so the function walks through them and returns a
// list. The "old" value planted first shows whether it is replaced, kept or joined by a second
// field.
template <class Body> std::vector<std::string> authorization_fields(const server_config_t& config) {
    http::request<Body> request;
    request.set(http::field::authorization, "old");
    config.set_auth_headers(request);
    std::vector<std::string> values;
    for (const auto& field : request)
        if (field.name() == http::field::authorization)
            values.emplace_back(field.value());
    return values;
}

TEST(ServerConfig, SetsAtMostOneAuthorizationFieldTheFixedValueWinning) {
    struct case_t {
        std::optional<std::string> bearer;
        std::optional<std::string> fixed;
        std::vector<std::string> expected;
    };
    // With neither source, the field already in the request stays. The long bearer text uses the
    // punctuation that a bearer token may contain, with its equals signs at the end, and must pass
    // unchanged.
    const std::vector<case_t> cases{
        {std::nullopt, std::nullopt, {"old"}},
        {"abc.DEF-_~+/1==", std::nullopt, {"Bearer abc.DEF-_~+/1=="}},
        {std::nullopt, "Basic x", {"Basic x"}},
        {"abc", "Basic x", {"Basic x"}},
    };
    for (const auto& c : cases) {
        auto config = server_config_t::from_string("H", false);
        int calls = 0;
        config.bearer_token_getter = [&] {
            ++calls;
            return c.bearer;
        };
        config.authorization_token = c.fixed;
        EXPECT_EQ(authorization_fields<http::string_body>(config), c.expected);
        EXPECT_EQ(authorization_fields<http::vector_body<char>>(config), c.expected);
        EXPECT_EQ(authorization_fields<http::empty_body>(config), c.expected);
        // The getter is asked once for each of the three requests, even when the fixed value is
        // the one used.
        EXPECT_EQ(calls, 3);
    }
}

TEST(ServerConfig, RefusesTokensAndValuesThatCannotTravelInAHeader) {
    struct case_t {
        std::optional<std::string> bearer;
        std::optional<std::string> fixed;
    };
    // The bearer cases hold a space, a line break and an equals sign that is not at the end. The
    // fixed values hold a line break followed by another field, a null character and a trailing
    // newline. The length 13 is needed because the string would otherwise end before the null
    // character: twelve letters and spaces plus the null.
    const std::vector<case_t> cases{
        {"se cret", std::nullopt},
        {"secret\r\nX-Injected: 1", std::nullopt},
        {"a=b", std::nullopt},
        {std::nullopt, "Basic secret\r\nX-Injected: 1"},
        {std::nullopt, std::string("Basic secret\0", 13)},
        {std::nullopt, "Basic secret\n"},
    };
    for (const auto& c : cases) {
        auto config = server_config_t::from_string("H", false);
        config.bearer_token_getter = [&] { return c.bearer; };
        config.authorization_token = c.fixed;
        http::request<http::string_body> request;
        try {
            config.set_auth_headers(request);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
        }
        // A refused value leaves the request without the field, not with a shortened one.
        EXPECT_EQ(request.count(http::field::authorization), 0u);
    }
}

} // namespace
} // namespace korvane
