/*
 * Sends requests through connection_t to real servers, an nginx and a scriptable peer, and checks
 * the bytes written, the reading of replies, the limits, and when a connection is reused, replaced
 * or given up. The helpers wait for one asynchronous outcome and turn it into text: the body, "not
 * modified", or "error " with the message, so most checks are string comparisons. The peer's echo
 * paths return the request as it arrived, and its count paths tell how often a path was served,
 * which exposes resends. Most tests finish with, or continue through, another request on the same
 * connection, because a failure must leave it usable.
 */
#include "support/http_rig.hpp"

#include <boost/asio/error.hpp>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace korvane {
namespace {

using test::http_rig_t;
using test::text_of;
using namespace std::chrono_literals;
using state_t = connection_impl_t::state_t;
namespace http = boost::beast::http;

// The state may be read only under the connection's lock. The lock object lives until the value
// has been copied out for the return.
state_t state_of(connection_t& connection) {
    auto lock = connection.impl()->lock();
    return connection.impl()->unsafe_state();
}

// One request, waited for.
std::string request(connection_t& connection, connection_interface_t::request_t r,
                    std::optional<std::string> etag = std::nullopt,
                    std::optional<std::string>* etag_out = nullptr) {
    test::outcomes_t<std::string> outcomes;
    connection.async_request_string_update(std::move(r), std::move(etag), outcomes.callback());
    if (!outcomes.wait(1, 60s))
        return "timed out";
    auto result = outcomes.at(0);
    // The etag is handed out only with a value. After an error or "not modified" the caller's
    // variable keeps what it had.
    if (etag_out && result.index() == 1 && std::get<1>(result))
        *etag_out = std::get<1>(result)->etag;
    return text_of(result);
}

// The same, read as a vector body.
std::string request_vector(connection_t& connection, connection_interface_t::request_t r) {
    // Uses the same wording for errors and "not modified" as the string form, so the two results
    // can be compared directly.
    test::outcomes_t<std::vector<char>> outcomes;
    connection.async_request_vector_update(std::move(r), std::nullopt, outcomes.callback());
    if (!outcomes.wait(1, 60s))
        return "timed out";
    auto result = outcomes.at(0);
    if (result.index() == 0)
        return "error " + std::string(std::get<0>(result).what());
    if (!std::get<1>(result))
        return "not modified";
    // The cast picks the plain vector out of the value that carries the etag.
    const auto& bytes = static_cast<const std::vector<char>&>(*std::get<1>(result));
    return std::string(bytes.begin(), bytes.end());
}

// A GET that names deflate in its Accept-Encoding.
connection_interface_t::request_t deflating(std::string path) {
    auto request = test::get(std::move(path));
    request.accept_deflate = true;
    return request;
}

// Finds a header in an echoed request. The leading line break ties the name to the start of a
// line, so "Host" does not match inside another field, and an absent field gives an empty string.
// The name goes into the pattern unescaped.
std::string field_of(const std::string& echoed, const std::string& name) {
    std::smatch match;
    if (std::regex_search(echoed, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n")))
        return match[1];
    return "";
}

class ConnectionRequest : public ::testing::Test {
protected:
    void SetUp() override { rig = &http_rig_t::get(); }
    // Gives a new connection each time, so no test inherits a kept-alive connection or changed
    // limits from another. The base is appended to the URL and becomes the path prefix.
    connection_t peer(const std::string& base = "") {
        return connection_t(server_config_t::from_string(rig->peer_url() + base, false), nullptr);
    }
    http_rig_t* rig = nullptr;
};

// Compares the entire echoed head, so the order of the fields, the spacing and any extra field
// count.
TEST_F(ConnectionRequest, WritesTheHeadInItsFieldOrder) {
    auto connection = connection_t(server_config_t::from_string(rig->peer_url() + "/api", false), nullptr);
    auto config = server_config_t::from_string(rig->peer_url() + "/api", false);
    config.bearer_token_getter = [] { return std::optional<std::string>("tok.en"); };
    connection_t with_token(config, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(rig->port(rig->peer, "port"));

    // The base "/api" and the path "/items//echo/" are joined to "/api/items/echo": outer and
    // doubled slashes vanish. A GET without a body still announces a length of 0, and without
    // accept_deflate there is no Accept-Encoding.
    EXPECT_EQ(request(connection, test::get("/items//echo/")),
              "GET /api/items/echo HTTP/1.1\r\nContent-Length: 0\r\nHost: " + host +
                  "\r\nUser-Agent: korvane-core v2 api client (linux)\r\n\r\n");

    connection_interface_t::request_t post;
    post.method = http::verb::post;
    // The query has to stay attached to the path when the base is put in front.
    post.path = "echo?limit=5";
    post.accept_deflate = true;
    post.body = connection_interface_t::request_body_t{"text/plain", std::string("hello")};
    // The fields that depend on the request come first, then the ones that belong to the
    // connection, with the token last. "hello" gives the length 5.
    EXPECT_EQ(
        request(with_token, post, "\"e1\""),
        "POST /api/echo?limit=5 HTTP/1.1\r\nIf-None-Match: \"e1\"\r\nAccept-Encoding: deflate\r\n"
        "Content-Type: text/plain\r\nContent-Length: 5\r\nHost: " +
            host +
            "\r\nUser-Agent: korvane-core v2 api client (linux)\r\nAuthorization: Bearer tok.en\r\n\r\n");

    // A body given as bytes goes out the same.
    post.body =
        connection_interface_t::request_body_t{"text/plain", std::vector<char>{'h', 'e', 'l', 'l', 'o'}};
    test::outcomes_t<std::vector<char>> bytes;
    with_token.async_request_vector_update(post, "\"e1\"", bytes.callback());
    ASSERT_TRUE(bytes.wait(1));
    auto result = bytes.at(0);
    ASSERT_EQ(result.index(), 1u);
    const auto& echoed = *std::get<1>(result);
    // Five characters in the vector must give the same announced length as the string of five.
    EXPECT_NE(std::string(echoed.begin(), echoed.end()).find("Content-Length: 5\r\n"), std::string::npos);
}

// Goes from ordinary nginx replies to statuses the peer makes up, to fix which count as a value,
// which as "not modified" and which as an error.
TEST_F(ConnectionRequest, ClassifiesStatusesAndKeepsTheETag) {
    auto nginx = connection_t(server_config_t::from_string(rig->nginx_url(), false), nullptr);
    std::optional<std::string> etag;
    EXPECT_EQ(request(nginx, test::get("small.txt"), std::nullopt, &etag), "small file\n");
    ASSERT_TRUE(etag);
    // The quotes are part of the etag and have to be kept, because the next request sends it back
    // exactly as received.
    EXPECT_EQ(etag->front(), '"');
    EXPECT_EQ(etag->back(), '"');
    EXPECT_EQ(request(nginx, test::get("small.txt"), etag), "not modified");
    EXPECT_EQ(request(nginx, test::get("created")), "made");
    EXPECT_EQ(request(nginx, test::get("nothing-here")), "error server: http error: Not Found");

    // The plain form has no use for "not modified".
    test::outcomes_t<std::string> unused;
    std::promise<std::string> plain;
    // The callback writes to a local promise, which works because get() below blocks until it has
    // run.
    nginx.async_request_string(test::get("small.txt"), [&](auto result) {
        plain.set_value(result.index() == 0 ? std::get<0>(result).what() : "value");
    });
    EXPECT_EQ(plain.get_future().get(), "value");

    auto peer = this->peer();
    // 204 and 206 are successes, the former with an empty body. Redirects are reported as errors
    // and not followed, and 306 shows the text for a status without a name.
    const std::vector<std::pair<std::string, std::string>> statuses{
        {"status/204", ""},
        {"status/206", "s"},
        {"status/304", "not modified"},
        {"status/301", "error server: http error: Moved Permanently"},
        {"status/302", "error server: http error: Found"},
        {"status/306", "error server: http error: <unknown-status>"},
        {"status/500", "error server: http error: Internal Server Error"},
    };
    for (const auto& [path, expected] : statuses)
        EXPECT_EQ(request(peer, test::get(path)), expected) << path;

    std::promise<std::string> not_modified;
    peer.async_request_string(test::get("status/304"), [&](auto result) {
        not_modified.set_value(result.index() == 0 ? std::get<0>(result).what() : "value");
    });
    EXPECT_EQ(not_modified.get_future().get(), "content: no data despite not using etag");
}

// nginx answers 400 to a "Host" it cannot parse, such as an unbracketed "::1:port".
TEST_F(ConnectionRequest, ReachesAnIpv6LiteralHost) {
    // The protocol and the key of its port go together, so the same request is made once in the
    // clear and once over TLS.
    for (const auto& [protocol, port] : {std::pair(server_config_t::protocol_t::http, "http_port"),
                                         std::pair(server_config_t::protocol_t::https, "right_port")}) {
        SCOPED_TRACE(port);
        // The address is passed without brackets. In the Host field it needs them, as in
        // "[::1]:80", or the colons of the address run into the one before the port.
        connection_t nginx(server_config_t("::1", protocol, "", rig->nginx.at(port)), nullptr);
        EXPECT_EQ(request(nginx, test::get("small.txt")), "small file\n");
    }
}

// Whether a coding is accepted depends on both the request's accept_deflate and the reply, so each
// row sets the two independently.
TEST_F(ConnectionRequest, DecodesTheCodingsItAskedForAndRefusesTheRest) {
    auto peer = this->peer();
    struct case_t {
        bool accept_deflate;
        std::string path;
        std::string outcome; // a prefix of it for errors
    };
    const std::string payload = "korvane peer payload korvane peer payload";
    // Coding names are matched without regard to case or surrounding blanks, and the messages show
    // them in lower case. "identity" passes even when nothing was asked for. Applying deflate
    // twice uses only a permitted coding but cannot be undone, so it has a message of its own.
    const std::vector<case_t> cases{
        {true, "deflate/20000", std::string("korvane peer payload ")},
        {true, "coded/DEFLATE", payload},
        {true, "coded/%20Deflate%20", payload},
        {true, "deflate-empty", ""},
        {true, "encoding/identity", "plain"},
        {false, "encoding/identity", "plain"},
        // RFC 9110 lets a server apply a coding the request never named.
        {false, "encoding/gzip", "error connection: response content coding 'gzip' was not asked for"},
        {false, "coded/deflate", "error connection: response content coding 'deflate' was not asked for"},
        {true, "encoding/GZip", "error connection: response content coding 'gzip' was not asked for"},
        {true, "encoding/br", "error connection: response content coding 'br' was not asked for"},
        {true, "encoding/deflate,%20gzip",
         "error connection: response content coding 'deflate, gzip' was not asked for"},
        {true, "encoding/deflate,%20deflate",
         "error connection: response content coding 'deflate, deflate' cannot be decoded"},
        // Deflate data that does not inflate.
        {true, "encoding/Deflate", "error connection: "},
        {true, "rawdeflate", "error connection: "},
        {true, "corrupt", "error connection: "},
        {true, "truncated-zlib", "error connection: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.accept_deflate ? " (deflate asked for)" : ""));
        auto r = test::get(c.path);
        r.accept_deflate = c.accept_deflate;
        auto outcome = request(peer, r);
        // For the long body the length and the first repetition are checked, which avoids spelling
        // out 20000 characters.
        if (c.path == "deflate/20000") {
            EXPECT_EQ(outcome.size(), 20000u);
            EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
        } else if (c.outcome.rfind("error", 0) == 0) {
            // Only the start is compared, as the text of a failed inflation comes from the
            // decoder.
            EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
        } else {
            EXPECT_EQ(outcome, c.outcome);
        }
        // The connection serves the next request.
        EXPECT_EQ(request(peer, deflating("deflate/10")), "korvane pe");
    }
}

TEST_F(ConnectionRequest, CapsTheBodyAndTheInflatedBody) {
    auto peer = this->peer();
    // The first limit applies to the body as received, the second to its inflated size.
    peer.impl()->set_limits({1000, 1000});
    // A body of exactly the limit is still accepted.
    EXPECT_EQ(request(peer, test::get("big/1000")).size(), 1000u);
    EXPECT_EQ(request(peer, test::get("big/5000")), "error content: response body too large");
    // The rest of an oversized body is still on its way, and it would be taken for the next reply
    // if the connection were kept.
    EXPECT_EQ(state_of(peer), state_t::disconnected);
    // This compressed body is small enough to be received, so it is the second limit that stops
    // it.
    EXPECT_EQ(request(peer, deflating("deflate/5000")), "error content: inflated body too large");
    EXPECT_EQ(request(peer, deflating("deflate/900")).size(), 900u);
}

TEST_F(ConnectionRequest, VectorBodiesReadStraightFromTheSocketMatchTheParsersReading) {
    // A large body of known length skips the parser; any other goes through it. Both must
    // give the same bytes, errors and limits.
    auto peer = this->peer();
    // 16 << 20 is 16777216, so the row of that size just fits and the one of 17000000 is refused.
    // The inflated limit of 1000 lets 900 through and stops 5000.
    peer.impl()->set_limits({std::uint64_t(16) << 20, 1000});
    // A size of 0 stands for an error as well as for an empty body; the check at the end of the
    // loop tells the two apart.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"big/0", 0},
        {"big/1000", 1000},
        {"big/3000000", 3000000},
        // Large enough to be read straight into its storage, over many reads.
        {"big/9000000", 9000000},
        {"big/16777216", 16777216},
        {"chunked/300000", 300000},
        {"until-close/200000", 200000},
        {"cut", 0},
        // Cut short while its far end's pages are still being taken.
        {"cut/16000000", 0},
        {"big/17000000", 0},
        {"status/404", 0},
        {"status/204", 0},
        {"deflate/900", 900},
        {"deflate/5000", 0},
        {"truncated-zlib", 0},
    };
    for (const auto& [path, size] : cases) {
        SCOPED_TRACE(path);
        // Both forms use one connection in turn, so whatever the vector reading leaves behind,
        // even after a cut or oversized body, must not disturb the string reading after it.
        const auto as_vector = request_vector(peer, deflating(path));
        const auto as_string = request(peer, deflating(path));
        EXPECT_EQ(as_vector.size(), as_string.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, and
        // these run to megabytes. The first 200 characters are enough to recognise the failure.
        EXPECT_TRUE(as_vector == as_string) << as_vector.substr(0, 200) << " / " << as_string.substr(0, 200);
        if (size != 0) {
            EXPECT_EQ(as_vector.size(), size);
        } else {
            // Among the rows of size 0, "big/0" and "status/204" are true empty bodies; the others
            // have to be errors.
            EXPECT_EQ(as_vector.rfind("error", 0) == 0, path != "big/0" && path != "status/204");
        }
        EXPECT_EQ(request_vector(peer, deflating("deflate/10")), "korvane pe");
    }
}

// Looks from both ends: the connection's own state after a reply, and nginx's log for how many
// connections it actually saw.
TEST_F(ConnectionRequest, KeepsTheConnectionAliveUnlessTheServerDeclines) {
    auto nginx = connection_t(server_config_t::from_string(rig->nginx_url(), false), nullptr);
    const auto log = rig->nginx.at("access_log");
    // The log may already hold lines of other tests, so only what is added after this offset is
    // read.
    const auto before = http_rig_t::read_file(log).size();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(request(nginx, test::get("small.txt")), "small file\n");
    EXPECT_EQ(state_of(nginx), state_t::kept_alive);
    // The sixth request still travels on the kept connection; it is the reply that ends it.
    EXPECT_EQ(request(nginx, test::get("close/small.txt")), "small file\n");
    EXPECT_EQ(state_of(nginx), state_t::disconnected);
    // nginx writes its log line after the answer; wait for all six.
    std::string lines;
    // Gives up after 200 rounds of 20 ms, about four seconds, and leaves it to the check below to
    // fail with the lines found so far.
    for (int i = 0; i < 200 && test::count_of(lines, "\n") < 6; ++i) {
        std::this_thread::sleep_for(20ms);
        lines = http_rig_t::read_file(log).substr(before);
    }
    // The first word of a log line identifies the connection, so the size of the set is the number
    // of connections used.
    std::set<std::string> connections;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        connections.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(connections.size(), 1u) << lines;

    auto peer = this->peer();
    // Neither reply allows reuse. The body still has to arrive before the connection is closed,
    // hence the check that it is no error.
    for (const std::string path : {"http10", "close"}) {
        EXPECT_NE(request(peer, test::get(path)).rfind("error", 0), 0u);
        EXPECT_EQ(state_of(peer), state_t::disconnected) << path;
    }
    request(peer, test::get("http10-keep"));
    EXPECT_EQ(state_of(peer), state_t::kept_alive);
}

TEST_F(ConnectionRequest, AnIdleConnectionThePeerClosedIsReplacedBeforeTheRequest) {
    auto peer = this->peer();
    // Has a path of its own, so the count at the end covers only the requests of this test.
    connection_interface_t::request_t post = test::get("idle/echo");
    post.method = http::verb::post;
    post.body = connection_interface_t::request_body_t{"text/plain", std::string("once")};
    for (const auto& r : {test::get("idle/echo"), post}) {
        SCOPED_TRACE(http::to_string(r.method));
        // The peer closes after answering, while the connection is left idle for reuse.
        EXPECT_EQ(request(peer, test::get("idle-close")), "idle");
        // Leaves time for the peer's close to arrive before the next request starts.
        std::this_thread::sleep_for(100ms);
        // The close goes unnoticed while the connection is idle, so the state still says kept
        // alive. The dead connection has to be detected when the next request begins.
        EXPECT_EQ(state_of(peer), state_t::kept_alive);
        // The POST succeeds here although POSTs are not resent: the connection is replaced before
        // anything is written, so there is no doubt whether the server has acted on it.
        auto echoed = request(peer, r);
        EXPECT_EQ(echoed.rfind(std::string(http::to_string(r.method)) + " /idle/echo", 0), 0u) << echoed;
    }
    // One GET and one POST, so neither was served twice.
    EXPECT_EQ(request(peer, test::get("count/idle/echo")), "2");
}

// The same replacement against a real server, whose timeout closes the idle connection between the
// POSTs.
TEST_F(ConnectionRequest, PostsOutlastingNginxsKeepAliveTimeoutSucceed) {
    auto nginx = connection_t(server_config_t::from_string(rig->nginx_url(), false), nullptr);
    const auto log = rig->nginx.at("access_log");
    const auto before = http_rig_t::read_file(log).size();
    connection_interface_t::request_t post = test::get("short-idle/post");
    post.method = http::verb::post;
    post.body = connection_interface_t::request_body_t{"application/json", std::string("{}")};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(1200ms); // past the location's keepalive_timeout of 1 s
        EXPECT_EQ(request(nginx, post), "posted") << i;
    }
    std::string lines;
    for (int i = 0; i < 200 && test::count_of(lines, "\n") < 3; ++i) {
        std::this_thread::sleep_for(20ms);
        lines = http_rig_t::read_file(log).substr(before);
    }
    // Each POST was written once, each on a connection of its own.
    EXPECT_EQ(test::count_of(lines, "POST /short-idle/post 200"), 3u) << lines;
    // Three requests on three connections show that the pauses really outlasted the timeout. With
    // fewer, the test would have checked plain reuse.
    std::set<std::string> connections;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        connections.insert(line.substr(0, line.find(' ')));
    EXPECT_EQ(connections.size(), 3u) << lines;
}

// A connection that drops after the request was written leaves open whether the server acted on
// it, so the method decides: a GET can be repeated without harm, a POST cannot.
TEST_F(ConnectionRequest, ResendsOnceWhenAKeptAliveConnectionDropsTheRequest) {
    auto peer = this->peer();
    // The peer reads the next request and closes without answering: a GET is sent again on a
    // new connection.
    EXPECT_EQ(request(peer, test::get("drop-next")), "armed");
    auto echoed = request(peer, test::get("resend/echo"));
    EXPECT_EQ(echoed.rfind("GET /resend/echo", 0), 0u) << echoed;

    // A POST is not resent.
    EXPECT_EQ(request(peer, test::get("drop-next")), "armed");
    connection_interface_t::request_t post = test::get("resend/echo");
    post.method = http::verb::post;
    EXPECT_EQ(request(peer, post).rfind("error connection: ", 0), 0u);
    // Answered were the resent GET only.
    EXPECT_EQ(request(peer, test::get("count/resend/echo")), "1");

    // A resend that fails again is reported, and nothing is sent a third time.
    EXPECT_EQ(request(peer, test::get("drop-next")), "armed");
    // The armed drop swallows the first sending and the path "drop" closes on the resend. The
    // count below is therefore 1, and a third sending would have made it 2.
    EXPECT_EQ(request(peer, test::get("drop")).rfind("error connection: ", 0), 0u);
    EXPECT_EQ(request(peer, test::get("count/drop")), "1");
}

// A resend needs a kept-alive connection that fails. Here both hold, but the failure is the
// timeout itself, and a second try would exceed the time the caller allowed.
TEST_F(ConnectionRequest, NeverResendsAfterTheDeadline) {
    auto peer = this->peer();
    // Puts the connection into the kept-alive state first; on a new connection a missing resend
    // would prove nothing.
    EXPECT_EQ(request(peer, deflating("deflate/3")), "kor");
    peer.set_timeout(boost::posix_time::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(peer, test::get("hang")).rfind("error connection: ", 0), 0u);
    // Shows that the request failed by running into its one-second limit and not through an
    // earlier error.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(request(peer, test::get("count/hang")), "1");
}

TEST_F(ConnectionRequest, RefusesValuesThatCannotTravelAndStaysUsable) {
    auto peer = this->peer();
    // A space would split the request line, and a line break in the path or the etag would begin a
    // header of its own. Such values are refused with an error instead of being written.
    EXPECT_EQ(request(peer, test::get("a b")).rfind("error connection: ", 0), 0u);
    EXPECT_EQ(request(peer, test::get("echo\r\nX: 1")).rfind("error connection: ", 0), 0u);
    EXPECT_EQ(request(peer, test::get("echo"), "\"e\"\r\nX-Injected: 1").rfind("error connection: ", 0), 0u);
    auto config = server_config_t::from_string(rig->peer_url(), false);
    int calls = 0;
    // Called once for each request: the first call throws, the second gives a token with a line
    // break, the third a usable one. The exception has to reach the caller as an ordinary error
    // outcome.
    config.bearer_token_getter = [&]() -> std::optional<std::string> {
        if (++calls == 1)
            throw std::runtime_error("no token now");
        if (calls == 2)
            return "bad token\r\n";
        return "good";
    };
    connection_t with_token(config, nullptr);
    EXPECT_EQ(request(with_token, test::get("echo")).rfind("error connection: ", 0), 0u);
    EXPECT_EQ(request(with_token, test::get("echo")).rfind("error connection: ", 0), 0u);
    // After two failures the same connection object still works, and the header holds exactly the
    // third token.
    EXPECT_EQ(field_of(request(with_token, test::get("echo")), "Authorization"), "Bearer good");
    // Nothing reached the peer for the path with the space, not even in its escaped form.
    EXPECT_EQ(request(peer, test::get("count/a%20b")), "0");
}

// Covers the contract around callbacks: a second request while one is pending is refused, a
// callback may start a request or destroy the connection, and destruction silences a pending
// callback.
TEST_F(ConnectionRequest, OneRequestAtATimeAndCallbacksMayReenter) {
    auto peer = std::make_unique<connection_t>(server_config_t::from_string(rig->peer_url(), false), nullptr);
    test::outcomes_t<std::string> first;
    // A slow reply keeps this request pending while the next line tries a second one.
    peer->async_request_string_update(deflating("slow/deflate/5"), std::nullopt, first.callback());
    try {
        // The refusal is thrown to the caller at once and is not delivered through the callback.
        peer->async_request_string_update(test::get("echo"), std::nullopt, first.callback());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "concurrent async requests detected");
    }
    ASSERT_TRUE(first.wait(1));
    EXPECT_EQ(text_of(first.at(0)), "korva");
    // Allows a moment for a stray second callback; the count has to stay at 1, so the refused
    // request left no trace.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(first.size(), 1u);

    // A callback sends the next request, whose callback destroys the connection: once this
    // thread's own call has returned, since no object may be destroyed inside a call on it.
    std::promise<void> done;
    std::promise<void> sent;
    std::atomic<int> calls{0};
    peer->async_request_string_update(deflating("deflate/1"), std::nullopt, [&](auto) {
        ++calls;
        // Sent from inside the first callback, so the connection must already count as free when
        // it delivers an outcome.
        peer->async_request_string_update(deflating("deflate/2"), std::nullopt, [&](auto) {
            ++calls;
            sent.get_future().wait();
            // The callback goes on after this and still uses its captures, so the connection must
            // neither wait here for its own callback nor destroy it while it runs.
            peer.reset();
            done.set_value();
        });
    });
    sent.set_value();
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(calls, 2);

    // Nothing runs after destruction.
    auto hanging =
        std::make_unique<connection_t>(server_config_t::from_string(rig->peer_url(), false), nullptr);
    // Watches the inner object without keeping it alive, which shows when the last internal
    // reference is gone.
    std::weak_ptr<connection_impl_t> core = hanging->impl();
    hanging->async_request_string_update(test::get("hang"), std::nullopt, [&](auto) { ++calls; });
    // Lets the request get under way, so that the destruction meets work in progress.
    std::this_thread::sleep_for(100ms);
    hanging.reset();
    // The inner object may outlive the handle until its pending operations are cancelled, so this
    // waits up to five seconds.
    for (int i = 0; i < 500 && !core.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(core.expired());
    // Still the two calls from before: the callback of the hanging request was dropped without
    // being run.
    EXPECT_EQ(calls, 2);
}

TEST_F(ConnectionRequest, LaterSetUpsReuseTheCachedAddresses) {
    // Makes each name lookup write a trace line to stderr, where the lookups can be counted.
    test::set_trace("unsafe_resolve", true, 0);
    testing::internal::CaptureStderr();
    const int port = rig->port(rig->peer, "port");
    connection_t connection(server_config_t::from_string("localhost.test:" + std::to_string(port), false),
                            nullptr);
    // The first two replies end the connection, so three requests need three set-ups, yet the name
    // may be looked up just once.
    for (const std::string path : {"close", "close", "echo"})
        EXPECT_NE(request(connection, test::get(path)).rfind("error", 0), 0u);
    const std::string output = testing::internal::GetCapturedStderr();
    // Switched off before the check, so later tests run without this trace.
    test::set_trace("unsafe_resolve", false, 0);
    EXPECT_EQ(test::count_of(output, "localhost.test:"), 1u) << output;
}

// Sets both kinds of credentials and looks for them in the trace of a request that really carries
// one.
TEST_F(ConnectionRequest, TracesNeverShowSecrets) {
    test::set_trace("connection_impl_t", true, 1);
    auto config = server_config_t::from_string(rig->peer_url(), false);
    config.bearer_token_getter = [] { return std::optional<std::string>("SECRETTOKEN"); };
    config.authorization_token = "Basic SECRETVALUE";
    connection_t connection(config, nullptr);
    testing::internal::CaptureStderr();
    auto echoed = request(connection, test::get("echo"));
    const std::string output = testing::internal::GetCapturedStderr();
    test::set_trace("connection_impl_t", false, 1);
    // With both set, the authorization token is the one sent. That it appears in the echo shows
    // that the connection had the secret in hand while tracing.
    EXPECT_EQ(field_of(echoed, "Authorization"), "Basic SECRETVALUE");
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
    // Finding the masked line shows that the trace was active; otherwise the check before it would
    // pass on empty output.
    EXPECT_NE(output.find("bearer token: *** authorization token: ***"), std::string::npos) << output;
}

} // namespace
} // namespace korvane
