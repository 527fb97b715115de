// The REST client and the segment downloader against the test site server: what goes over the
// wire and how real replies become outcomes.

#include "networking/api/api.hpp"
#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/segment_downloader.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/segment_playlist.hpp"

#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using korvane::api_error_t;
using korvane::api_t;
using korvane::http_status_code;
using korvane::request_errc;
using korvane::server_config_t;
using korvane::test::shared_site_server;
using korvane::test::site_server_t;
namespace schemas = korvane::schemas;

// Asks the shared server for its port on each call, so nothing here depends on a fixed port
// number.
server_config_t site_config() {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, "",
                           std::to_string(shared_site_server().port()));
}

// Starts a request with a callback that fulfils a promise; waits a bounded time for it.
template <typename R, typename F> R await(F start) {
    // The promise is shared because the callback is copied on its way into the client and a
    // std::promise cannot be copied. It also keeps the promise alive if the reply comes after the
    // wait below has given up.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    start([promise](R r) { promise->set_value(std::move(r)); });
    // Throwing turns a lost callback into a failed test; calling get() directly would block for
    // good.
    if (future.wait_for(20s) != std::future_status::ready)
        throw std::runtime_error("no callback");
    return future.get();
}

// Takes any outcome whose alternative 0 is the error. A success gives "<no error>", so comparing
// with an expected error text fails readably, and the same call serves as the message of the index
// checks.
std::string error_text(const auto& outcome) {
    if (outcome.index() != 0)
        return "<no error>";
    return std::get<0>(outcome).what();
}

// Reads in binary mode to keep the bytes unchanged. A file that cannot be opened gives an empty
// string, which the JSON parser then rejects.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One server is shared by all these tests, so each starts by resetting it, and the request logs
// can then be checked by exact size and position.
class ApiOnSite : public ::testing::Test {
protected:
    void SetUp() override {
        shared_site_server().reset();
        fixtures = site_server_t::fixtures();
        recording_id = schemas::uuid_t(fixtures.at("recording_id").get<std::string>());
    }

    nlohmann::json fixtures;
    schemas::uuid_t recording_id;
    // Declared before the client, which holds a pointer to its io_context: members are destroyed
    // in reverse order, so the client goes first.
    korvane::io_context_runner_t runner{1, true};
    api_t api{site_config(), &runner.io_context()};
};

// Reads one object, a list and an unknown id through the typed calls, then goes through the
// server's log to see that nothing but the unknown id was refused.
TEST_F(ApiOnSite, TypedGetsReadTheServiceObjects) {
    auto recording = await<api_t::outcome_t<schemas::recording_t>>(
        [&](auto cb) { api.async_get<schemas::recording_t>(recording_id, cb); });
    ASSERT_EQ(recording.index(), 1u) << error_text(recording);
    EXPECT_EQ(std::get<1>(recording).id, recording_id);
    EXPECT_FALSE(std::get<1>(recording).video_streams.empty());
    EXPECT_TRUE(std::get<1>(recording).etag.has_value());

    auto cameras = await<api_t::outcome_t<std::vector<schemas::camera_t::preview_t>>>(
        [&](auto cb) { api.async_get_list<schemas::camera_t>(cb); });
    ASSERT_EQ(cameras.index(), 1u) << error_text(cameras);
    // The served list is compared with the fixture file by length, so adding a camera to the
    // fixtures needs no change here.
    auto expected = nlohmann::json::parse(file_text(site_server_t::fixtures_dir() + "/api/v2/cameras.json"));
    EXPECT_EQ(std::get<1>(cameras).size(), expected.size());

    // Uncompressed replies read the same.
    shared_site_server().settings(R"({"deflate": false})");
    auto plain = await<api_t::outcome_t<schemas::recording_t>>(
        [&](auto cb) { api.async_get<schemas::recording_t>(recording_id, cb); });
    ASSERT_EQ(plain.index(), 1u) << error_text(plain);
    // The etag has to be the same with and without compression, as it stands for the object and
    // not for its encoding on the wire.
    EXPECT_EQ(std::get<1>(plain).etag, std::get<1>(recording).etag);

    auto missing = await<api_t::outcome_t<schemas::view_t>>([&](auto cb) {
        api.async_get<schemas::view_t>(schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000ffff"), cb);
    });
    EXPECT_EQ(error_text(missing), "server: http error: Not Found");
    ASSERT_EQ(missing.index(), 0u);
    EXPECT_EQ(std::get<0>(missing).code, http_status_code(boost::beast::http::status::not_found));

    // Covers the whole log, so an extra request that failed and was retried unnoticed would show
    // up here as well.
    for (const auto& r : shared_site_server().requests()) {
        EXPECT_EQ(r["status"], r["path"] == "/api/v2/views/6f1c2a3e-0000-4000-8000-00000000ffff" ? 404 : 200)
            << r.dump();
    }
}

// Asks for the same object three times: without an etag, with the etag just received, and through
// the plain form against a scripted 304.
TEST_F(ApiOnSite, ConditionalGetsRevalidateWithTheEtag) {
    std::string path = "recordings/" + std::string(recording_id);
    using outcome_t = api_t::update_outcome_t<schemas::recording_t>;
    auto first = await<outcome_t>(
        [&](auto cb) { api.async_get_schema_update<schemas::recording_t>(path, std::nullopt, cb); });
    ASSERT_EQ(first.index(), 1u) << error_text(first);
    // Alternative 1 alone does not mean there is data: the optional inside it is empty for "not
    // modified". Hence two checks before the etag is read.
    ASSERT_TRUE(std::get<1>(first).has_value());
    auto etag = std::get<1>(first)->etag;
    ASSERT_TRUE(etag.has_value());

    auto again =
        await<outcome_t>([&](auto cb) { api.async_get_schema_update<schemas::recording_t>(path, etag, cb); });
    // "Not modified" is a success without a value, not an error, so the index is still 1.
    ASSERT_EQ(again.index(), 1u) << error_text(again);
    EXPECT_FALSE(std::get<1>(again).has_value());

    // A plain GET that meets a 304 has nothing to show.
    shared_site_server().script(R"({"path": "/api/v2/)" + path + R"(", "status": 304, "times": 1})");
    auto plain = await<api_t::json_outcome_t>([&](auto cb) { api.async_get_json(path, cb); });
    EXPECT_EQ(error_text(plain), "content: no data despite not using etag");
    ASSERT_EQ(plain.index(), 0u);
    EXPECT_EQ(std::get<0>(plain).code, request_errc::no_data);

    // Entries are in request order: 0 is the first read, 1 the conditional one, 2 the plain one.
    auto log = shared_site_server().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["status"], 304);
    // Headers are logged as name and value pairs. Finding the pair shows that the 304 was earned
    // by the etag and was not just the server's choice.
    bool sent_etag = false;
    for (const auto& h : log[1]["headers"])
        sent_etag |= h[0] == "If-None-Match" && h[1] == *etag;
    EXPECT_TRUE(sent_etag);
}

// Each row scripts a reply to the ping and gives either the decoded text or the start of the
// error.
TEST_F(ApiOnSite, ReplyBodiesBecomeValuesOrContentErrors) {
    struct case_t {
        std::string body;
        bool deflate;
        std::string expected; // the ping text, or the error's start
    };
    // An object under "json" is unwrapped, and text after the first complete JSON value is
    // ignored. JSON that breaks off and a number where a string belongs both end as content
    // errors, with or without compression.
    std::vector<case_t> cases{
        {R"({"json": {"ping": "enveloped"}, "other": 1})", true, "enveloped"},
        {R"({"ping": "first"} and some trailing text)", false, "first"},
        {R"({"ping": "deflated"})", true, "deflated"},
        {R"({"ping": )", false, "content: "},
        {R"({"ping": 7})", true, "content: "},
    };
    for (const auto& c : cases) {
        // Limited to one reply, so a row's script is used up before the next row sets its own.
        shared_site_server().script(
            nlohmann::json{{"path", "/api/v2/ping"}, {"body", c.body}, {"deflate", c.deflate}, {"times", 1}}
                .dump());
        auto ping = await<api_t::outcome_t<schemas::ping_t>>([&](auto cb) { api.async_ping(cb); });
        if (ping.index() == 1) {
            EXPECT_EQ(std::get<1>(ping).ping, c.expected) << c.body;
        } else {
            // rfind with position 0 is a prefix test. The rest of the message comes from the
            // decoder and is left open, while the code is compared exactly.
            EXPECT_EQ(error_text(ping).rfind(c.expected, 0), 0u) << c.body << ": " << error_text(ping);
            EXPECT_EQ(std::get<0>(ping).code, request_errc::undecodable) << c.body;
        }
    }
}

TEST_F(ApiOnSite, PostsAndUpdatesSendCompactJsonAndAcceptAnySuccess) {
    // These calls report through an optional error, so an empty one means success, whichever 2xx
    // status the server chose.
    auto posted = await<std::optional<api_error_t>>([&](auto cb) {
        api.async_post_json({{"b", 1}, {"a", {1, 2}}}, "exports", cb);
    });
    EXPECT_FALSE(posted) << posted->what(); // 201
    auto updated = await<std::optional<api_error_t>>([&](auto cb) {
        api.async_update_json({{"x", "é"}}, "things/1", cb);
    });
    EXPECT_FALSE(updated) << updated->what(); // 204
    shared_site_server().script(R"({"path": "/api/v2/exports", "status": 409, "times": 1})");
    auto refused = await<std::optional<api_error_t>>([&](auto cb) {
        api.async_post_json({{"a", 1}}, "exports", cb);
    });
    // Has to stop the test when empty, because the next lines dereference it.
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->what(), "server: http error: Conflict");
    EXPECT_EQ(refused->code, http_status_code(boost::beast::http::status::conflict));

    auto log = shared_site_server().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["status"], 201);
    // The keys went in as b, a and come out as a, b, without spaces: nlohmann::json keeps object
    // keys sorted, and the body is written without indentation.
    EXPECT_EQ(log[0]["body"], R"({"a":[1,2],"b":1})");
    EXPECT_EQ(log[1]["status"], 204);
    EXPECT_EQ(log[1]["method"], "PUT");
}

// The blocking form returns the object itself and reports failures by throwing. The log shows what
// that does to the connection: requests from one client address and port shared a connection.
TEST_F(ApiOnSite, GetThrowsAndDisconnects) {
    auto recording = api.get<schemas::recording_t>(recording_id);
    EXPECT_EQ(recording.id, recording_id);
    EXPECT_THROW(api.get<schemas::view_t>(schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000ffff")),
                 api_error_t);
    auto again = api.get<schemas::recording_t>(recording_id);
    EXPECT_EQ(again.id, recording_id);
    // Entry 1 is the 404 that threw. It still came over the first connection, and the request
    // after it had to open a new one.
    auto log = shared_site_server().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["peer"], log[1]["peer"]); // kept alive
    EXPECT_NE(log[1]["peer"], log[2]["peer"]); // the error disconnected
}

TEST_F(ApiOnSite, DownloadFileFetchesDataPathsAsTheyAre) {
    const auto& segment = fixtures.at("streams").at("cam0").at(0);
    // A path with a leading slash is requested as it stands, without the "/api/v2/" that the
    // relative paths in the other tests receive.
    std::string path = "/segments/" + std::string(recording_id) + "/" + segment.at("path").get<std::string>();
    auto bytes = await<api_t::binary_outcome_t>([&](auto cb) { api.async_download_file(cb, path); });
    ASSERT_EQ(bytes.index(), 1u) << error_text(bytes);
    EXPECT_EQ(std::get<1>(bytes).size(), segment.at("size").get<std::size_t>());
    auto log = shared_site_server().requests();
    ASSERT_EQ(log.size(), 1u);
    // Compares the raw request target, so an added prefix or a changed escape would be noticed.
    EXPECT_EQ(log[0]["target"], path);
}

// Runs the downloader over five segments, with one missing for good and one failing once, and
// checks the stores, the retry and the failure count.
TEST_F(ApiOnSite, DownloaderFillsMemoryStoresFromTheSite) {
    using korvane::time_point_t;
    using korvane::schemas::segment_info_t;
    const auto& cam0 = fixtures.at("streams").at("cam0");
    // The playlist is declared before the store and the downloader because its states are updated
    // while they work. It has to outlive both.
    korvane::schemas::segment_playlist_t playlist(time_point_t(0));
    // Every segment starts out as missing, which is what gives the downloader something to fetch.
    for (const auto& s : cam0)
        playlist.add_segment(s.at("path").get<std::string>(),
                             time_point_t::from_seconds(s.at("duration").get<float>()),
                             segment_info_t::missing, std::nullopt);
    korvane::memory_segment_store_t store(playlist, "cam0", false);
    // The third segment answers 404 and the fourth drops its first connection.
    std::string base = "/segments/" + std::string(recording_id) + "/";
    shared_site_server().script(
        nlohmann::json::array(
            {{{"path", base + cam0.at(2).at("path").get<std::string>()}, {"status", 404}},
             {{"path", base + cam0.at(3).at("path").get<std::string>()}, {"close", true}, {"times", 1}}})
            .dump());
    korvane::segment_downloader_t downloader(site_config(), recording_id, {&store}, 5, nullptr);
    downloader.set_center_time(5.f);
    // The states and the log are read after the downloader has come to rest; before that they
    // could still change.
    ASSERT_TRUE(downloader.wait_until_idle(30s));

    // A 404 settles the segment as broken, whereas the dropped connection of the fourth is retried
    // and ends as available below.
    EXPECT_EQ(playlist.state(2), segment_info_t::broken);
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(playlist.state(i), segment_info_t::available) << i;
        auto loaded = store.load(i);
        ASSERT_EQ(loaded.index(), 1u);
        EXPECT_EQ(std::get<1>(loaded)->size(), cam0.at(i).at("size").get<std::size_t>()) << i;
    }
    auto log = shared_site_server().requests();
    // A set keeps one entry per client address and port, so its size is the number of distinct
    // connections.
    std::set<std::string> peers;
    std::vector<double> fourth;
    for (const auto& r : log) {
        peers.insert(r["peer"]);
        if (r["path"] == base + cam0.at(3).at("path").get<std::string>())
            fourth.push_back(r["time"].get<double>());
    }
    EXPECT_GE(peers.size(), 5u); // a connection per lane
    // One request that was cut off and one that succeeded. A third would mean a needless retry.
    ASSERT_EQ(fourth.size(), 2u);
    // The limit lies a little under one second to allow for the two moments at which the server
    // notes the time.
    EXPECT_GE(fourth[1] - fourth[0], 0.9); // retried after a second
    // Counts failed attempts and not lost segments: one for the 404 and one for the dropped
    // connection, although the latter's segment arrived in the end.
    EXPECT_EQ(downloader.num_failures(), 2u);
}

} // namespace
