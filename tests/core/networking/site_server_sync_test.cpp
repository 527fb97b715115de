// The test site server's targets of the offline queue and its sensor-data relay; these cases pin
// what they accept and answer, so the client's tests against them mean something.

#include "support/site_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::test::shared_site_server;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// The status digits follow the nine characters of "HTTP/1.1 ". A reply too short to hold them
// gives 0, which matches none of the expected statuses.
int status_of(const std::string& raw) {
    return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

std::string body_of(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
}

// What the server has kept is cleared before each test, so the counts below are exact.
class SiteServerSync : public ::testing::Test {
protected:
    void SetUp() override { shared_site_server().reset(); }

    // The headers argument is put in as it stands, and Content-Length follows directly. Each
    // header line passed in must therefore end with its own line break.
    std::string send(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& headers) {
        return shared_site_server().raw_request(
            method + " " + target +
            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shared_site_server().port()) + "\r\n" + headers +
            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
};

// The tags use this well-formed identifier, and the relay's producers use plain names such as P1
// instead.
constexpr const char* tag_id = "0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e11";
// The token is arbitrary: until a bearer_token is set, the server takes a bearer value without
// comparing it.
constexpr const char* good = "Content-Type: application/json\r\nAuthorization: Bearer t0k\r\n";

TEST_F(SiteServerSync, SyncTargetsCheckTokenTypeAndCompactBody) {
    std::string tag = std::string(R"({"id":")") + tag_id + R"(","timestamp_utc":"2024-01-01T00:00:00Z"})";
    struct case_t {
        std::string method, target, body, headers;
        int status;
    };
    // A missing token, another scheme and an empty bearer value give 401. A wrong content type or
    // body gives 400. The body must be compact, so the space in {"id": "x"} is refused, but
    // {"id":"x"} fails as well, so compactness is not enough. A recording has to be an object
    // whose id equals the last part of the path: r2 sent to r1 is refused.
    std::vector<case_t> cases{
        {"POST", "/api/v2/tags", tag, good, 200},
        {"POST", "/api/v2/tags", tag, "Content-Type: application/json\r\n", 401},
        {"POST", "/api/v2/tags", tag, "Content-Type: application/json\r\nAuthorization: Basic x\r\n", 401},
        {"POST", "/api/v2/tags", tag, "Content-Type: application/json\r\nAuthorization: Bearer \r\n", 401},
        {"POST", "/api/v2/tags", tag, "Content-Type: text/plain\r\nAuthorization: Bearer t\r\n", 400},
        {"POST", "/api/v2/tags", R"({"id": "x"})", good, 400},
        {"POST", "/api/v2/tags", R"({"id":"x"})", good, 400},
        {"PUT", "/api/v2/recordings/r1", R"({"id":"r1","tracking_stream_offsets":[]})", good, 200},
        {"PUT", "/api/v2/recordings/r1", R"({"id":"r2"})", good, 400},
        {"PUT", "/api/v2/recordings/r1", R"([1,2])", good, 400},
    };
    for (const auto& c : cases) {
        auto reply = send(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(status_of(reply), c.status) << c.method << " " << c.target << " " << c.body << "\n"
                                              << reply;
    }

    // Once a token is set it must match, so the headers that passed above now give 401.
    shared_site_server().settings(R"({"bearer_token": "right"})");
    EXPECT_EQ(status_of(send("POST", "/api/v2/tags", tag, good)), 401);
    auto accepted = send("POST", "/api/v2/tags", tag,
                         "Content-Type: application/json\r\nAuthorization: Bearer right\r\n");
    EXPECT_EQ(status_of(accepted), 200);
    EXPECT_EQ(nlohmann::json::parse(body_of(accepted)).at("id"), tag_id);

    // Only accepted requests are kept. The tag was accepted twice, once in the table and once with
    // the right token, and both stay although their ids are equal. Of the three recording requests
    // one was accepted.
    auto kept = nlohmann::json::parse(shared_site_server().control("GET", "sync", ""));
    ASSERT_EQ(kept.at("tags").size(), 2u);
    EXPECT_EQ(kept["tags"][1].at("timestamp_utc"), "2024-01-01T00:00:00Z");
    ASSERT_EQ(kept.at("recordings").size(), 1u);
    EXPECT_EQ(kept["recordings"][0].at("id"), "r1");
}

// The scripted answer is used up after one request. The first POST gets 503 and leaves no trace,
// the second reaches the real target, so one tag is kept out of two sent.
TEST_F(SiteServerSync, ScriptedStatusesAreNotKept) {
    shared_site_server().script(R"({"path": "/api/v2/tags", "method": "POST", "status": 503, "times": 1})");
    std::string tag = std::string(R"({"id":")") + tag_id + R"(","timestamp_utc":"t"})";
    EXPECT_EQ(status_of(send("POST", "/api/v2/tags", tag, good)), 503);
    EXPECT_EQ(status_of(send("POST", "/api/v2/tags", tag, good)), 200);
    auto kept = nlohmann::json::parse(shared_site_server().control("GET", "sync", ""));
    EXPECT_EQ(kept.at("tags").size(), 1u);
}

// A synchronous websocket client of the relay.
struct relay_client_t {
    // The context must be declared before the stream, since members are built in this order and
    // the stream is built from it.
    asio::io_context context;
    websocket::stream<asio::ip::tcp::socket> ws{context};

    // Connects and completes the websocket handshake before returning. Both calls block and throw
    // on failure, so an existing client is an open connection.
    explicit relay_client_t(const std::string& target = "/tracking_data_relay") {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                         static_cast<unsigned short>(shared_site_server().port()));
        ws.next_layer().connect(endpoint);
        ws.handshake("127.0.0.1:" + std::to_string(shared_site_server().port()), target);
    }
    void send(const std::string& text) { ws.write(asio::buffer(text)); }
    // Blocks until one whole message has arrived. A test that waits for a message that is never
    // sent would hang here.
    std::string receive() {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    }
};

// The producer argument goes in as raw JSON, so a name must bring its own quotes while null is
// passed bare. The members are compact and in ascending order, like the texts the client sends.
std::string request(const std::string& session, const std::string& role, const std::string& producer) {
    return R"({"append_only":false,"producer_id":)" + producer + R"(,"resampling":null,"role":")" + role +
           R"(","schema":"s","session_id":")" + session +
           R"(","steal_producer":false,"stream_name":"joy","write_to_disk":true})";
}

// Returns the connections of one session in the order in which they were made, which is why the
// test below can address them by index.
nlohmann::json relay_log(const std::string& session) {
    return nlohmann::json::parse(shared_site_server().control("GET", "relay?session_id=" + session, ""))
        .at("connections");
}

TEST_F(SiteServerSync, RelayAcceptsOneProducerAndFansDataOut) {
    const std::string session = "5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01";
    relay_client_t first;
    first.send(request(session, "producer", R"("P1")"));
    EXPECT_EQ(nlohmann::json::parse(first.receive()), nlohmann::json::parse(R"({"success": true})"));

    // The second target leads to the same relay: the stream is already held there, and the refusal
    // names P1. This producer sent a null id, so the id in the reply can only be the holder's.
    relay_client_t second("/api/tracking_data_relay");
    second.send(request(session, "producer", "null"));
    EXPECT_EQ(nlohmann::json::parse(second.receive()),
              nlohmann::json::parse(R"({"error": "concurrent producer", "id": "P1"})"));

    relay_client_t consumer;
    consumer.send(request(session, "consumer", "null"));
    // The consumer is registered once the server has read its request; the log shows that.
    auto consumer_known = [&] {
        auto log = relay_log(session);
        return log.size() == 3 && log[2]["role"] == "consumer";
    };
    // Waits at most about ten seconds, 1000 rounds of 10 milliseconds. Data sent before the
    // consumer is registered might not reach it, and the receive below would then block, so the
    // ASSERT ends the test first.
    for (int i = 0; i < 1000 && !consumer_known(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(consumer_known());

    // The refused producer's connection is still open, so it can send. Were its data passed on,
    // one of the consumer's two receives below could return it instead of the expected text.
    second.send(R"({"from":"refused"})");
    first.send(R"({"x":1})");
    EXPECT_EQ(consumer.receive(), R"({"x":1})");

    auto sent = nlohmann::json::parse(shared_site_server().control(
        "POST", "relay/send",
        R"({"session_id": ")" + session + R"(", "stream_name": "joy", "text": "raw"})"));
    // The control call reports how many consumers got the text. The text goes out as given, even
    // though "raw" is no JSON.
    EXPECT_EQ(sent.at("sent"), 1);
    EXPECT_EQ(consumer.receive(), "raw");

    first.send(R"({"shutdown":true})");
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    // The error code form is needed because the close that is expected here would otherwise be
    // thrown. The read also makes the test wait for the server to close before the next producer
    // asks for the stream.
    first.ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);

    // With the holder gone the stream is free again.
    relay_client_t third;
    third.send(request(session, "producer", R"("P3")"));
    EXPECT_EQ(nlohmann::json::parse(third.receive()).at("success"), true);

    auto log = relay_log(session);
    // The four connections are the first producer, the refused one, the consumer and the third
    // producer.
    ASSERT_EQ(log.size(), 4u);
    // The opening request is not among the logged frames, but the shutdown text is.
    EXPECT_EQ(log[0]["frames"], nlohmann::json::parse(R"(["{\"x\":1}", "{\"shutdown\":true}"])"));
    EXPECT_EQ(log[0]["shutdown"], true);
    EXPECT_EQ(log[1]["refused"], true);
    // The refused producer's frame is logged although it was not passed on, so the log shows what
    // arrived and not what was delivered.
    EXPECT_EQ(log[1]["frames"].size(), 1u);
    EXPECT_EQ(log[2]["role"], "consumer");
}

// A first frame without the members of a request gets an error text, and then the server closes
// the connection. The first receive takes the text, and a further read is needed to see the close.
TEST_F(SiteServerSync, RelayRefusesAFirstFrameThatIsNoRequest) {
    relay_client_t client;
    client.send(R"({"hello":1})");
    EXPECT_EQ(nlohmann::json::parse(client.receive()).at("error"), "relay request expected");
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
}

} // namespace
