// The manifest fetcher against test site servers: revalidation, errors by kind, one-shot
// fetches, server switches and destruction during a request.

#include "networking/sync/recording_manifest_fetcher.hpp"

#include "core/networking/sites_support.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/recording.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::api_error_t;
using korvane::server_config_t;
using korvane::schemas::recording_t;
using korvane::schemas::uuid_t;
using korvane::test::address;
using korvane::test::eventually;
using korvane::test::recorder_t;
using korvane::test::site_server_t;
using fetcher_t = korvane::api_fetcher_t<recording_t>;

// The same id is spelled out again in manifest_path and in gets, so the three have to change
// together.
const uuid_t recording_id{"6f1c2a3e-0000-4000-8000-000000000001"};
const std::string manifest_path = "/api/v2/recordings/6f1c2a3e-0000-4000-8000-000000000001";

server_config_t config(site_server_t& server) {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, "", std::to_string(server.port()));
}

// The ETag the client keeps comes from the other server. Both serve the same manifest, so the
// ETag is one this server issues too: one request of its own has it issued, and the log starts
// empty again.
void issue_manifest_etag(site_server_t& server) {
    const auto reply = server.raw_request("GET " + manifest_path +
                                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                          "\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n");
    // rfind from position 0 is a test for a prefix. A failed ASSERT leaves only this helper, not
    // the test that called it, and then the log is not reset.
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    server.reset();
}

std::string manifest_text() {
    std::ifstream in(site_server_t::fixtures_dir() + "/api/v2/recordings/" +
                     static_cast<std::string>(recording_id) + ".json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One logged request. The status stays JSON because it is a number for a reply but the string
// "closed" for a connection the server dropped; times are compared in seconds.
struct get_t {
    nlohmann::json status;
    std::optional<std::string> if_none_match;
    double time;
};

// Reduces the server's log to the requests for this manifest, in log order, so tests can tell by
// index which request got which reply.
std::vector<get_t> gets(site_server_t& server) {
    std::vector<get_t> found;
    for (auto& entry :
         korvane::test::requests_to(server, "/recordings/6f1c2a3e-0000-4000-8000-000000000001")) {
        get_t g{entry["status"], std::nullopt, entry["time"]};
        // The name is compared exactly, including case; if_none_match stays empty when the header
        // was not sent.
        for (auto& header : entry["headers"])
            if (header[0] == "If-None-Match")
                g.if_none_match = header[1];
        found.push_back(g);
    }
    return found;
}

// Each test gets a fresh server and empty recorders. They are members, so they outlive the fetcher
// a test holds as a local, whose callbacks write to the recorders through this.
class ManifestFetcher : public ::testing::Test {
protected:
    site_server_t server{{site_server_t::fixtures_dir(), false}};
    recorder_t<std::string> values; // the ids delivered
    recorder_t<std::string> errors;

    // Passes no subscription factory, so a fetcher made here learns of a server only through
    // use_server. With polling false it is a one-shot fetch.
    std::unique_ptr<fetcher_t> make(bool polling, fetcher_t::config_t timing = {}) {
        return std::make_unique<fetcher_t>(
            recording_id, std::nullopt, [this](recording_t r) { values(static_cast<std::string>(r.id)); },
            [this](api_error_t e) { errors(e.what()); }, nullptr, polling, timing);
    }
};

TEST_F(ManifestFetcher, AnUnchangedManifestIsRevalidatedAndNotDeliveredAgain) {
    auto fetcher = make(true);
    std::this_thread::sleep_for(200ms);
    // Without a server, even a polling fetcher must send nothing.
    EXPECT_TRUE(gets(server).empty());
    fetcher->use_server(config(server));
    ASSERT_TRUE(eventually([&] { return gets(server).size() >= 3; }));
    auto seen = gets(server);
    EXPECT_EQ(seen[0].status, 200);
    EXPECT_FALSE(seen[0].if_none_match);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].status, 304) << i;
        EXPECT_TRUE(seen[i].if_none_match) << i;
        // Only a lower bound is checked, so a slow machine can stretch the gaps without failing
        // the test.
        EXPECT_GE(seen[i].time - seen[i - 1].time, 0.9) << i;
    }
    // One value from three or more replies: the 304 replies are not handed out.
    EXPECT_EQ(values.get(), std::vector<std::string>{static_cast<std::string>(recording_id)});
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(ManifestFetcher, AChangedManifestIsDeliveredOnceAndAReplyWithoutEtagClearsIt) {
    // The reply carries another id; the fetcher by id hands out the id it asked for.
    auto other = nlohmann::json::parse(manifest_text());
    other["id"] = "6f1c2a3e-0000-4000-8000-0000000000ee";
    // The scripted reply is used once; after that the server answers with its own manifest and an
    // ETag.
    server.script(nlohmann::json{{"path", manifest_path}, {"body", other.dump()}, {"times", 1}}.dump());
    auto fetcher = make(true);
    fetcher->use_server(config(server));
    // Expected sequence: request 0 gets the scripted body without an ETag, request 1 is therefore
    // unconditional and gets the full manifest with one, and requests 2 and 3 can send it.
    ASSERT_TRUE(eventually([&] { return gets(server).size() >= 4; }));
    auto seen = gets(server);
    EXPECT_FALSE(seen[0].if_none_match); // scripted: no ETag
    EXPECT_FALSE(seen[1].if_none_match); // so none is sent
    EXPECT_EQ(seen[1].status, 200);
    EXPECT_TRUE(seen[2].if_none_match);
    EXPECT_EQ(seen[2].status, 304);
    auto delivered = values.get();
    // Two deliveries, from requests 0 and 1; the later replies add none.
    ASSERT_EQ(delivered.size(), 2u);
    for (auto& id : delivered)
        EXPECT_EQ(id, static_cast<std::string>(recording_id));
}

TEST_F(ManifestFetcher, AServerErrorIsReportedOnceAndStopsPollingUntilTheNextServer) {
    server.script(nlohmann::json{{"path", manifest_path}, {"status", 404}, {"times", 1}}.dump());
    auto fetcher = make(true);
    fetcher->use_server(config(server));
    ASSERT_TRUE(errors.wait_for_size(1));
    // Longer than the pace of about a second at which polls come, so a fetcher that went on would
    // have made a second request.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(gets(server).size(), 1u);
    EXPECT_EQ(errors.get(), std::vector<std::string>{"server: http error: Not Found"});
    // The same server given again is enough to resume. The scripted 404 is used up, so this
    // request gets the manifest.
    fetcher->use_server(config(server));
    ASSERT_TRUE(values.wait_for_size(1));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ManifestFetcher, UnreachableAndBusyServersAreRetriedSilently) {
    // The entries are used up in order: two dropped connections, one 503, one 429, then the
    // server's own reply as the fifth.
    server.script(
        nlohmann::json::array({nlohmann::json{{"path", manifest_path}, {"close", true}, {"times", 2}},
                               nlohmann::json{{"path", manifest_path}, {"status", 503}, {"times", 1}},
                               nlohmann::json{{"path", manifest_path}, {"status", 429}, {"times", 1}}})
            .dump());
    auto fetcher = make(true, {std::chrono::milliseconds(200), std::chrono::milliseconds(400)});
    fetcher->use_server(config(server));
    ASSERT_TRUE(values.wait_for_size(1));
    auto seen = gets(server);
    ASSERT_GE(seen.size(), 5u);
    std::vector<nlohmann::json> statuses{"closed", "closed", 503, 429, 200};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i].status, statuses[i]) << i;
    // The pause after the 429 is checked against 0.3 s, which lies between the two configured
    // times of 200 ms and 400 ms.
    EXPECT_GE(seen[4].time - seen[3].time, 0.3);
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(ManifestFetcher, AOneShotFetchEndsWithExactlyOneCallback) {
    {
        auto fetcher = make(false);
        fetcher->use_server(config(server));
        ASSERT_TRUE(values.wait_for_size(1));
        // Long enough for a second poll to show, if there were one.
        std::this_thread::sleep_for(1300ms);
        // The fetch has already ended with its callback, so another server must not start it
        // again.
        fetcher->use_server(config(server));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(gets(server).size(), 1u);
        EXPECT_EQ(values.size(), 1u);
    }
    // A new fetcher has no ETag and sends an unconditional request, so a 304 leaves it without any
    // content and counts as an error.
    server.script(
        nlohmann::json::array({nlohmann::json{{"path", manifest_path}, {"status", 304}, {"times", 1}},
                               nlohmann::json{{"path", manifest_path}, {"status", 500}, {"times", 1}}})
            .dump());
    // The order of the expected messages follows the order of the scripted replies, one fetcher
    // for each.
    for (std::string expected : {"content: ", "server: http error: Internal Server Error"}) {
        auto fetcher = make(false);
        fetcher->use_server(config(server));
        // The recorder belongs to the fixture and keeps the first fetcher's error, so the second
        // one waits for a total of two.
        ASSERT_TRUE(errors.wait_for_size(expected == "content: " ? 1 : 2));
        fetcher->use_server(config(server));
        std::this_thread::sleep_for(300ms);
        // Compared by prefix, because the text that follows "content: " is not fixed here.
        EXPECT_EQ(errors.get().back().rfind(expected, 0), 0u) << errors.get().back();
    }
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(values.size(), 1u);
    // One request from each of the three fetchers: 1 + 1 + 1.
    EXPECT_EQ(gets(server).size(), 3u);
}

TEST_F(ManifestFetcher, ASwitchOfServerLeavesOneRequestChain) {
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    issue_manifest_etag(remote);
    auto fetcher = make(true);
    fetcher->use_server(config(server));
    ASSERT_TRUE(values.wait_for_size(1));
    // Both threads name the same new server at the same moment, which could leave two polling
    // chains if the switches were not serialized.
    std::thread a([&] { fetcher->use_server(config(remote)); });
    std::thread b([&] { fetcher->use_server(config(remote)); });
    a.join();
    b.join();
    // Taken after both calls have returned; from here on the old server must see no further
    // request.
    auto on_local = gets(server).size();
    ASSERT_TRUE(eventually([&] { return gets(remote).size() >= 4; }));
    EXPECT_EQ(gets(server).size(), on_local);
    auto seen = gets(remote);
    // The ETag received from the first server goes along to the new one.
    EXPECT_TRUE(seen[0].if_none_match);
    // The second use_server may cut the first one's request short; from then on one request
    // follows another at the polling pace.
    for (std::size_t i = 2; i < seen.size(); ++i)
        EXPECT_GE(seen[i].time - seen[i - 1].time, 0.9) << i;
}

TEST_F(ManifestFetcher, DestructionDuringARequestWaitsForItAndNothingRunsAfterwards) {
    server.script(nlohmann::json{{"path", manifest_path}, {"delay", 2}, {"times", 1}}.dump());
    auto fetcher = make(true);
    fetcher->use_server(config(server));
    // The request must have reached the server before the reset, so that the destruction falls
    // within the scripted delay.
    ASSERT_TRUE(eventually([&] { return !gets(server).empty(); }));
    auto start = std::chrono::steady_clock::now();
    fetcher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Outlasts the delayed reply, so a callback or a retry after the destruction would be seen.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(values.size(), 0u);
    EXPECT_EQ(errors.size(), 0u);
    EXPECT_EQ(gets(server).size(), 1u);
}

TEST_F(ManifestFetcher, ANoServerReportStopsPollingAndTheNextServerResumesItWithTheEtag) {
    auto fetcher = make(true);
    fetcher->use_server(config(server));
    ASSERT_TRUE(values.wait_for_size(1));
    // No server is a valid report: polling pauses, but the fetcher keeps its ETag for the next
    // one.
    fetcher->use_server(std::nullopt);
    auto stopped = gets(server).size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(gets(server).size(), stopped);
    fetcher->use_server(config(server));
    // Equality holds only until the following poll, about a second later, so the condition has to
    // be sampled before that.
    ASSERT_TRUE(eventually([&] { return gets(server).size() == stopped + 1; }));
    auto resumed = gets(server).back();
    EXPECT_TRUE(resumed.if_none_match);
    EXPECT_EQ(resumed.status, 304);
    // The manifest was delivered before the pause, and the 304 after it adds nothing.
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(ManifestFetcher, OnASiteSubscriptionALocalToRemoteSwitchKeepsOneRequestChain) {
    site_server_t remote{{site_server_t::fixtures_dir(), false}};
    issue_manifest_etag(remote);
    const uuid_t site_id{"7d1a3c4e-0000-4000-8000-00000000000d"};
    korvane::io_context_runner_t runner{2, true};
    // The site has two addresses: remote is its remote one and the fixture's server its local one,
    // which the fetcher is expected to use first.
    korvane::sites_monitor_t monitor(
        {korvane::schemas::site_t{site_id, "site", std::nullopt, address(remote), address(server)}},
        runner.io_context());
    // Unlike the fetchers from make, this one is told its server by the monitor's subscription and
    // never calls use_server from the test.
    auto fetcher = std::make_unique<fetcher_t>(
        recording_id, monitor.subscription_factory(site_id, false),
        [this](recording_t r) { values(static_cast<std::string>(r.id)); },
        [this](api_error_t e) { errors(e.what()); }, nullptr, true);
    ASSERT_TRUE(eventually([&] { return gets(server).size() >= 2; }));
    EXPECT_TRUE(gets(remote).empty());

    // Failing pings make the monitor give up the local address; noticing that takes time, hence
    // the longer limit below.
    server.settings(R"({"ping": "down"})");
    ASSERT_TRUE(eventually([&] { return gets(remote).size() >= 3; }, 30s));
    // Ends the polling before the logs are copied, so both chains are complete when they are
    // compared.
    fetcher.reset();

    auto on_local = gets(server);
    auto on_remote = gets(remote);
    // Local's chain ended before remote's began, and each went at the polling pace.
    EXPECT_LT(on_local.back().time, on_remote.front().time);
    // Gaps are measured within each chain only; the time between the last local and the first
    // remote request is left open.
    for (const auto* chain : {&on_local, &on_remote})
        for (std::size_t i = 1; i < chain->size(); ++i)
            EXPECT_GE((*chain)[i].time - (*chain)[i - 1].time, 0.9) << i;
    EXPECT_TRUE(on_remote.front().if_none_match);
    // The remote server has issued the same ETag beforehand, so even its first reply is a 304 and
    // the manifest is delivered just once, by the local server.
    for (const auto& get : on_remote)
        EXPECT_EQ(get.status, 304);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(errors.size(), 0u);
}

} // namespace
