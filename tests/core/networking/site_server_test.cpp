// The test site server checks the client's wire format; these cases pin what it accepts, so a
// client test that passes against it has sent what the site expects.

#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::test::shared_site_server;

struct reply_t {
    int status = 0;
    std::string head;
    std::string body;
};

// Splits at the first blank line. With no blank line the search gives npos, so the whole text
// becomes the head and the body stays empty.
reply_t parse(const std::string& raw) {
    reply_t r;
    auto end = raw.find("\r\n\r\n");
    r.head = raw.substr(0, end);
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    // In "HTTP/1.1 503 ..." the version and its space take 9 characters, so the code is at
    // positions 9 to 11. Shorter text, such as the empty reply of a closed connection, leaves the
    // status at 0.
    if (raw.size() > 12)
        r.status = std::stoi(raw.substr(9, 3));
    return r;
}

// The leading line break ties the match to the start of a header line. The name is compared with
// its case, and an absent header gives the same empty text as an empty one.
std::string header(const reply_t& r, const std::string& name) {
    auto at = r.head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    // The 4 covers the line break before the name and the colon and space after it: for "ETag" the
    // value starts 8 characters after the match.
    at += name.size() + 4;
    // The last header has no line break behind it, because parse() cut the head there. The length
    // then becomes huge and substr stops at the end of the head.
    return r.head.substr(at, r.head.find("\r\n", at) - at);
}

class SiteServer : public ::testing::Test {
protected:
    // The server outlives a single test, so log entries, settings and scripts of an earlier test
    // must go first; several tests below count log entries from zero.
    void SetUp() override { shared_site_server().reset(); }

    std::string host() { return "127.0.0.1:" + std::to_string(shared_site_server().port()); }
    std::string recording() { return korvane::test::site_server_t::fixtures().at("recording_id"); }

    // `extra` goes in between complete header lines, so each header in it must bring its own line
    // break at the end.
    reply_t get(const std::string& target, const std::string& extra = "") {
        return parse(shared_site_server().raw_request("GET " + target + " HTTP/1.1\r\nHost: " + host() +
                                                      "\r\n" + extra + "Connection: close\r\n\r\n"));
    }
};

// Each request is refused with a 400 whose body names the broken rule. The reason is matched as a
// part of the body, so the wording around it may change.
TEST_F(SiteServer, RefusesRequestsOffTheWireFormat) {
    struct case_t {
        std::string request;
        std::string reason;
    };
    std::string h = host();
    // The declared lengths fit the bodies (2 for {}, 7 for {"a": }, 3 for {a}), so the refusal
    // comes from the content type or the JSON and not from a wrong length.
    std::vector<case_t> cases{
        {"GET /api/v2/cameras HTTP/1.0\r\nHost: " + h + "\r\nAccept-Encoding: deflate\r\n\r\n",
         "HTTP/1.0 instead of HTTP/1.1"},
        {"GET /api/v2/cameras HTTP/1.1\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n",
         "Host: 0 fields"},
        {"GET /api/v2/cameras HTTP/1.1\r\nHost: example.org\r\nAccept-Encoding: deflate\r\n"
         "Connection: close\r\n\r\n",
         "is none of"},
        {"GET /api/v2/cameras HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n",
         "must carry exactly 'deflate'"},
        {"GET /api/v2/cameras HTTP/1.1\r\nHost: " + h +
             "\r\nAccept-Encoding: gzip, deflate\r\nConnection: close\r\n\r\n",
         "must carry exactly 'deflate'"},
        {"GET /segments/x/a.ts HTTP/1.1\r\nHost: " + h +
             "\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n",
         "only API GETs carry it"},
        {"GET /api/v2/cameras HTTP/1.1\r\nHost: " + h +
             "\r\nAccept-Encoding: deflate\r\nIf-None-Match: \"never\"\r\nConnection: close\r\n\r\n",
         "no ETag this server issued"},
        {"GET /segments/x/../../api/v2/cameras.json HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n",
         "dot segment"},
        {"POST /api/v2/tags HTTP/1.1\r\nHost: " + h +
             "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
         "instead of 'application/json'"},
        {"POST /api/v2/tags HTTP/1.1\r\nHost: " + h +
             "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
             "{\"a\": }",
         "not JSON"},
        {"PUT /api/v2/recordings/x HTTP/1.1\r\nHost: " + h +
             "\r\nContent-Type: application/json\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"
             "{a}",
         "not JSON"},
    };
    for (const auto& c : cases) {
        auto r = parse(shared_site_server().raw_request(c.request));
        EXPECT_EQ(r.status, 400) << c.request;
        EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.request << " -> " << r.body;
    }
    auto log = shared_site_server().requests();
    // Refused requests are logged too, one entry per case and in the order sent, so entry 0
    // belongs to the HTTP/1.0 case.
    ASSERT_EQ(log.size(), cases.size());
    EXPECT_NE(log[0]["reason"].get<std::string>().find("HTTP/1.0"), std::string::npos);
}

TEST_F(SiteServer, StrictModeChecksTheBodysMeaningNotItsLayout) {
    std::string pretty = "{\n    \"color_preset\": \"day\"\n}";
    auto r = parse(shared_site_server().raw_request(
        "POST /api/v2/sources/x/set-color-preset HTTP/1.1\r\nHost: " + host() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(pretty.size()) +
        "\r\nConnection: close\r\n\r\n" + pretty));
    EXPECT_EQ(r.status, 201) << r.body;
    // The reply repeats the body byte for byte, line breaks and indentation included, though the
    // check itself read it as JSON.
    EXPECT_EQ(r.body, pretty);

    // A client whose HTTP stack picks its encodings itself is still held to the rest.
    std::string gzip = "Accept-Encoding: gzip, deflate\r\n";
    EXPECT_EQ(get("/api/v2/recordings/" + recording(), gzip).status, 400);
    // The same request is sent before and after this setting: 400, then 200. The third one adds an
    // unknown ETag and is refused again, so the setting loosens the encoding rule alone.
    shared_site_server().settings(R"({"any_encoding": true})");
    EXPECT_EQ(get("/api/v2/recordings/" + recording(), gzip).status, 200);
    EXPECT_EQ(get("/api/v2/recordings/" + recording(), gzip + "If-None-Match: \"never\"\r\n").status, 400);
}

TEST_F(SiteServer, ServesApiFilesWithEtagAndDeflate) {
    std::string path = "/api/v2/recordings/" + recording();
    auto first = get(path, "Accept-Encoding: deflate\r\n");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(header(first, "Content-Encoding"), "deflate");
    std::string etag = header(first, "ETag");
    // The quotes are part of the tag. It is sent back below exactly as received.
    ASSERT_EQ(etag.front(), '"');

    std::vector<unsigned char> inflated(1 << 20);
    // Goes in as the room in the buffer, 1048576 bytes, and comes out as the number of bytes
    // written. A larger result would make uncompress fail, and it also expects the zlib wrapper
    // around the deflate data.
    uLongf size = inflated.size();
    ASSERT_EQ(::uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(first.body.data()),
                           first.body.size()),
              Z_OK);
    auto json = nlohmann::json::parse(std::string(inflated.begin(), inflated.begin() + size));
    EXPECT_EQ(json.at("id"), recording());

    auto again = get(path, "Accept-Encoding: deflate\r\nIf-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(header(again, "ETag"), etag);

    // The client still offers deflate here; the server now answers without it, and the body parses
    // as it stands.
    shared_site_server().settings(R"({"deflate": false})");
    auto plain = get(path, "Accept-Encoding: deflate\r\n");
    EXPECT_EQ(header(plain, "Content-Encoding"), "");
    EXPECT_EQ(nlohmann::json::parse(plain.body).at("id"), recording());

    EXPECT_EQ(get("/api/v2/nothing/here", "Accept-Encoding: deflate\r\n").status, 404);
    // Segments are asked for without Accept-Encoding, since the server refuses that header outside
    // API GETs.
    EXPECT_EQ(get("/segments/" + recording() + "/cam0_000.ts").status, 200);
    EXPECT_EQ(get("/segments/" + recording() + "/none.ts").status, 404);
}

TEST_F(SiteServer, ScriptsAnswerByPathAndCount) {
    auto& site = shared_site_server();
    site.script(R"([{"path": "/api/v2/x", "status": 503, "body": "busy", "times": 1},
                   {"path": "/segments/", "prefix": true, "close": true, "times": 1}])");
    auto busy = get("/api/v2/x", "Accept-Encoding: deflate\r\n");
    EXPECT_EQ(busy.status, 503);
    // The first rule was good for one answer. The path now gets the ordinary lookup, which finds
    // nothing there.
    EXPECT_EQ(get("/api/v2/x", "Accept-Encoding: deflate\r\n").status, 404);
    // Sent without parse(), because the point is that not a single byte comes back before the
    // connection closes.
    EXPECT_EQ(site.raw_request("GET /segments/" + recording() + "/cam0_000.ts HTTP/1.1\r\nHost: " + host() +
                               "\r\nConnection: close\r\n\r\n"),
              "");
    EXPECT_EQ(get("/segments/" + recording() + "/cam0_000.ts").status, 200);

    auto log = site.requests();
    // In order: the scripted 503, the 404, the closed connection and the served segment.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["status"], 503);
    EXPECT_EQ(log[0]["scripted"], true);
    EXPECT_EQ(log[2]["status"], "closed");
    EXPECT_EQ(log[3]["target"], "/segments/" + recording() + "/cam0_000.ts");
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_LE(log[i - 1]["time"].get<double>(), log[i]["time"].get<double>());
}

TEST_F(SiteServer, AHeldRequestIsAnsweredOnceReleased) {
    auto& site = shared_site_server();
    site.script(R"({"path": "/api/v2/x", "hold": "h", "status": 503, "times": 1})");
    // The request blocks until the release, so it needs a thread of its own.
    auto held =
        std::async(std::launch::async, [&] { return get("/api/v2/x", "Accept-Encoding: deflate\r\n"); });
    // Waits up to 1000 times 10 ms for the request to arrive. It is logged on arrival, with a null
    // status until it is answered.
    for (int i = 0; i < 1000 && site.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(site.requests()[0]["status"].is_null());
    site.control("POST", "release", R"({"name": "h"})");
    EXPECT_EQ(held.get().status, 503);
    // A release may come first; a reset lets held requests go.
    site.control("POST", "release", R"({"name": "early"})");
    site.script(R"([{"path": "/api/v2/x", "hold": "early", "status": 500, "times": 1},
                   {"path": "/api/v2/y", "hold": "never", "status": 502, "times": 1}])");
    // Runs on the test's own thread: were the early release forgotten, this call would block.
    EXPECT_EQ(get("/api/v2/x", "Accept-Encoding: deflate\r\n").status, 500);
    auto forgotten =
        std::async(std::launch::async, [&] { return get("/api/v2/y", "Accept-Encoding: deflate\r\n"); });
    // The third entry is the request for y, after the two for x. Resetting before it arrives would
    // drop the script it is meant to be held by.
    for (int i = 0; i < 1000 && site.requests().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    site.reset();
    // The reset lets the request go with its scripted status, although its hold was never released
    // by name.
    EXPECT_EQ(forgotten.get().status, 502);
}

} // namespace
