// The site server's segment lists, which the playlist fetcher tests rely on.

#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::test::shared_site_server;
using korvane::test::site_server_t;

// A status of 0 means that the reply was too short to hold a status line.
struct reply_t {
    int status = 0;
    std::string body;
};

// The tests share one server, so each starts by resetting it. Compression is then switched off:
// the requests below offer deflate, and a compressed body could not be parsed as JSON.
class SiteServerPlaylists : public ::testing::Test {
protected:
    void SetUp() override {
        shared_site_server().reset();
        shared_site_server().settings(R"({"deflate": false})");
    }

    static std::string recording() { return site_server_t::fixtures().at("recording_id"); }

    // Writes the request by hand, so the query reaches the server exactly as given, including
    // forms that a client library might encode or refuse.
    static reply_t get(const std::string& query, const std::string& id = recording()) {
        auto& site = shared_site_server();
        std::string raw = site.raw_request("GET /api/v2/playlists/" + id + "?" + query +
                                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.port()) +
                                           "\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n");
        reply_t r;
        // "HTTP/1.1 " takes nine characters, so the three digits of the status stand at positions
        // 9 to 11.
        if (raw.size() > 12)
            r.status = std::stoi(raw.substr(9, 3));
        auto end = raw.find("\r\n\r\n");
        if (end != std::string::npos)
            r.body = raw.substr(end + 4);
        return r;
    }

    // Parses the body as a bare array. An error reply or a list wrapped in an object throws here,
    // so callers check the status first where it is in doubt.
    static std::vector<int> numbers(const reply_t& r) {
        std::vector<int> out;
        for (const auto& e : nlohmann::json::parse(r.body))
            out.push_back(e.at("number"));
        return out;
    }
};

// The five segments end at 2, 4, 6, 8 and 10 seconds. A segment that ends exactly at "from" is
// left out: from=4 drops segment 1, and from=10 leaves nothing, which is still a 200 with an empty
// list. A query with "q" in place of "from" lists them all here.
TEST_F(SiteServerPlaylists, ListsTheSegmentsThatEndAfterFrom) {
    struct case_t {
        std::string query;
        std::vector<int> numbers;
    };
    std::vector<case_t> cases{
        {"stream=cam0&from=0", {0, 1, 2, 3, 4}},
        {"stream=cam0&from=4&av_format=mp4", {2, 3, 4}},
        {"stream=cam0&from=5", {2, 3, 4}},
        {"stream=cam0&from=10", {}},
        {"stream=tracking&q=(tag_id:6f1c2a3e-0000-4000-8000-000000000009)", {0, 1, 2, 3, 4}},
        {"stream=cam1&q=()", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        auto r = get(c.query);
        ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
        EXPECT_EQ(numbers(r), c.numbers) << c.query;
    }
    auto first = nlohmann::json::parse(get("stream=cam0&from=0").body).at(0);
    EXPECT_EQ(first.at("path"), "cam0_000.ts");
    // The time of a segment is its end, so the first one has 2 and not 0.
    EXPECT_FLOAT_EQ(first.at("time").get<float>(), 2.0f);
}

// A query needs a stream and exactly one of "from" and "q", with "from" a whole number. Breaking
// that form gives 400, while a well-formed query for an unknown stream or recording gives 404.
TEST_F(SiteServerPlaylists, RefusesQueriesOffTheForm) {
    struct case_t {
        std::string query;
        int status;
    };
    std::vector<case_t> cases{
        {"from=0", 400},
        {"stream=cam0&from=1.5", 400},
        {"stream=cam0", 400},
        {"stream=cam0&q=(7)", 400},
        {"stream=cam0&from=0&q=()", 400},
        {"stream=nothing&from=0", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.query).status, c.status) << c.query;
    EXPECT_EQ(get("stream=cam0&from=0", "6f1c2a3e-0000-4000-8000-00000000ffff").status, 404);
}

TEST_F(SiteServerPlaylists, WrapsTheListWhenAskedTo) {
    shared_site_server().settings(R"({"playlist_envelope": true})");
    // Segments 3 and 4 end at 8 and 10 seconds, after 6, which makes the two entries.
    auto r = get("stream=cam0&from=6");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body).at("json").size(), 2u);
}

TEST_F(SiteServerPlaylists, LiveModeGrowsEveryStreamBySegments) {
    auto& site = shared_site_server();
    auto live = [&](const std::string& body) {
        // The control call answers 200 or throws; the route is the server's own.
        site.raw_request(
            "POST /_control/playlists/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.port()) +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    };
    // With an hour between segments the list cannot grow during the test, so the two initial ones
    // can be compared exactly. On cam1, from=2 leaves out segment 0, which ends at 2.
    live(R"({"initial": 2, "interval": 3600})");
    EXPECT_EQ(numbers(get("stream=cam0&from=0")), (std::vector<int>{0, 1}));
    EXPECT_EQ(numbers(get("stream=cam1&from=2")), (std::vector<int>{1}));

    // Five segments at 0.05 seconds each take about a quarter of a second. The deadline of 20
    // seconds is there for slow machines, and the loop ends as soon as the fifth is seen.
    live(R"({"initial": 0, "interval": 0.05})");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t seen = 0;
    while (seen < 5 && std::chrono::steady_clock::now() < deadline) {
        auto n = numbers(get("stream=cam0&from=0")).size();
        // A list that has grown must not shrink between two requests.
        EXPECT_GE(n, seen);
        seen = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, 5u);

    live(R"({"live": false})");
    EXPECT_EQ(numbers(get("stream=cam1&from=0")).size(), 5u);
    site.reset();
    // A reset is followed by the same setting as in SetUp, so that the body can still be read
    // without inflating it.
    site.settings(R"({"deflate": false})");
    EXPECT_EQ(numbers(get("stream=cam1&from=0")).size(), 5u);
}

} // namespace
