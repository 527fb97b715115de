/*
 * Runs playlist fetchers against the shared test site server and checks both sides of the
 * exchange: the updates passed to the callback and the queries the server recorded. Each test
 * fills a playlist through a fetcher whose callback runs on the runner's threads, so updates are
 * collected under a mutex and awaited through a condition variable. A reply can finish the
 * playlist, lead to another poll or be retried. Tests end or stop the fetcher before they count
 * requests that must not grow any further.
 */
#include "networking/recording/playlist_fetcher.hpp"

#include "networking/transport/io_context_runner.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using korvane::playlist_fetcher_t;
using korvane::server_config_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;
using korvane::test::shared_site_server;
using update_t = std::tuple<std::size_t, std::size_t, bool>;

server_config_t site() {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, "",
                           std::to_string(shared_site_server().port()));
}

korvane::schemas::uuid_t recording() {
    return korvane::schemas::uuid_t(
        korvane::test::site_server_t::fixtures().at("recording_id").get<std::string>());
}

// Keeps only the playlist requests, in the order the server recorded them, so that control
// requests and other traffic do not disturb the counts.
std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& r : shared_site_server().requests())
        if (r.at("path").get<std::string>().rfind("/api/v2/playlists/", 0) == 0)
            out.push_back(r.at("query"));
    return out;
}

// Holds one playlist and the fetcher that fills it. A test calls make, then start, then waits with
// wait_updates before it looks at the playlist.
class PlaylistFetcher : public ::testing::Test {
protected:
    // The server is shared by all tests, and queries reads its whole request log, so each test has
    // to begin with a clean one.
    void SetUp() override { shared_site_server().reset(); }

    // The fetcher works on the fixture's playlist directly, so a test can prepare that playlist
    // before this call and inspect it afterwards. give_up is the time in seconds without growth
    // after which a live recording counts as finished.
    void make(playlist_fetcher_t::source_t source, std::optional<float> give_up = 60.0f) {
        fetcher = std::make_unique<playlist_fetcher_t>(site(), std::move(source), playlist,
                                                       &runner.io_context(), give_up);
    }
    void start() {
        // An update tells the size before the merge, the number of segments appended and whether
        // the playlist is now complete: (0, 5, true) is five segments added to an empty playlist
        // that will not grow.
        fetcher->start([this](std::size_t old_size, std::size_t updated, bool complete) {
            std::lock_guard lock(mutex);
            updates.emplace_back(old_size, updated, complete);
            changed.notify_all();
        });
    }
    bool wait_updates(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate also covers updates that came before the wait began. False means that 30
        // seconds passed with fewer than n updates.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return updates.size() >= n; });
    }
    std::vector<update_t> seen() {
        std::lock_guard lock(mutex);
        return updates;
    }
    static playlist_fetcher_t::source_t source(const std::string& stream, bool live = false) {
        return {recording(), stream, live, {}, std::string("mp4")};
    }

    korvane::io_context_runner_t runner{2, true};
    segment_playlist_t playlist{time_point_t(0)};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<update_t> updates;
    // Declared last and therefore destroyed first, while the playlist, the mutex, the update list
    // and the runner that its callback and polling depend on still exist.
    std::unique_ptr<playlist_fetcher_t> fetcher;
};

TEST_F(PlaylistFetcher, AFinishedRecordingCostsOneRequest) {
    make(source("cam0"));
    start();
    // A second start must not open a second polling cycle; the single query and single update
    // checked below would otherwise double.
    start();
    ASSERT_TRUE(wait_updates(1));
    EXPECT_EQ(seen(), std::vector<update_t>{update_t(0, 5, true)});
    EXPECT_TRUE(playlist.is_complete());
    ASSERT_EQ(playlist.size(), 5u);
    EXPECT_EQ(playlist.get_segment(4).path, "cam0_004.ts");
    EXPECT_EQ(playlist.state(4), segment_info_t::missing);
    // No poll follows the answer of a finished recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fetcher.reset();
    EXPECT_EQ(queries(), std::vector<std::string>{"stream=cam0&from=0&av_format=mp4"});
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(PlaylistFetcher, ACompletePlaylistIsNeverFetched) {
    // Completeness is set before the fetcher exists, and it alone decides that no request goes
    // out, although the server could answer for this stream.
    playlist.set_complete();
    make(source("cam0"));
    start();
    fetcher.reset();
    EXPECT_TRUE(queries().empty());
    EXPECT_TRUE(seen().empty());
}

TEST_F(PlaylistFetcher, ALiveRecordingPollsAndReportsGrowth) {
    // The body has to match the stated Content-Length: the JSON text is 31 characters long and the
    // space after it makes 32.
    shared_site_server().raw_request("POST /_control/playlists/live HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(shared_site_server().port()) +
                                     "\r\nContent-Length: 32\r\nConnection: close\r\n\r\n"
                                     R"({"initial": 1, "interval": 1.0} )");
    make(source("cam1", true));
    start();
    ASSERT_TRUE(wait_updates(3));
    fetcher->stop();
    auto got = seen();
    EXPECT_EQ(got[0], update_t(0, 1, false));
    // Successive updates must join without overlap or hole: each old size is the previous old size
    // plus what was appended then. Replies that bring nothing produce no update, hence the count
    // above zero.
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(std::get<0>(got[i]), std::get<0>(got[i - 1]) + std::get<1>(got[i - 1]));
        EXPECT_GT(std::get<1>(got[i]), 0u);
        EXPECT_FALSE(std::get<2>(got[i]));
    }
    EXPECT_FALSE(playlist.is_complete());
    auto q = queries();
    ASSERT_GE(q.size(), 3u);
    EXPECT_EQ(q[0], "stream=cam1&from=0&av_format=mp4");
    for (const auto& query : q)
        EXPECT_EQ(query.find('.'), std::string::npos) << query; // whole seconds
    // stop does not take back a request already on its way, so one more may be recorded. With
    // replies polled repeatedly, 1.5 seconds would show a cycle that was still running.
    const auto sent = q.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(queries().size(), sent + 1); // at most the one in flight at the stop
}

// The first answer brings every segment, the next nothing new: more than give_up_after later the
// playlist is complete and polling ends without another call.
TEST_F(PlaylistFetcher, ALiveRecordingWithoutGrowthIsGivenUp) {
    make(source("cam0", true), 0.5f);
    start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Giving up produces no callback, so wait_updates could not see it and the playlist itself is
    // polled, with a deadline against hanging.
    while (!playlist.is_complete() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(playlist.is_complete());
    fetcher.reset();
    EXPECT_EQ(seen(), std::vector<update_t>{update_t(0, 5, false)});
    // Five segments of two seconds end at 10, which is where the second query starts.
    EXPECT_EQ(queries(), (std::vector<std::string>{"stream=cam0&from=0&av_format=mp4",
                                                   "stream=cam0&from=10&av_format=mp4"}));
}

TEST_F(PlaylistFetcher, BusyServersAreRetriedOtherStatusesAnswer) {
    auto path = "/api/v2/playlists/" + std::string(recording());
    // Two answers of 503 are retried without an update, and the third request gets the real list:
    // three queries, one update.
    shared_site_server().script(R"({"path": ")" + path + R"(", "status": 503, "times": 2})");
    make(source("cam0"));
    start();
    ASSERT_TRUE(wait_updates(1));
    EXPECT_EQ(seen(), std::vector<update_t>{update_t(0, 5, true)});
    EXPECT_EQ(queries().size(), 3u);

    shared_site_server().reset();
    // A 404 is a final answer, not a reason to retry: the playlist becomes complete with nothing
    // in it, reported as (0, 0, true).
    shared_site_server().script(R"({"path": ")" + path + R"(", "status": 404})");
    segment_playlist_t other(time_point_t(0));
    std::vector<update_t> got;
    std::mutex m;
    std::condition_variable cv;
    playlist_fetcher_t answered(site(), source("cam0"), other, &runner.io_context(), 60.0f);
    answered.start([&](std::size_t a, std::size_t b, bool c) {
        std::lock_guard lock(m);
        got.emplace_back(a, b, c);
        cv.notify_all();
    });
    // Declared after the fetcher, so the lock is released before the fetcher is destroyed, and a
    // callback still waiting for the mutex can finish. The wait itself releases the mutex for the
    // callback.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0], update_t(0, 0, true));
    EXPECT_TRUE(other.is_complete());
}

TEST_F(PlaylistFetcher, AMalformedReplyKeepsItsPrefixAndIsRetried) {
    auto path = "/api/v2/playlists/" + std::string(recording());
    shared_site_server().script(
        R"({"path": ")" + path +
        R"(", "times": 1, "body": "[{\"number\": 0, \"time\": 2, \"path\": \"../up.ts\"}, {\"number\": 1}]"})");
    make(source("cam0"));
    start();
    ASSERT_TRUE(wait_updates(2));
    // The first reply has one usable element and one without time and path. The first is kept and
    // reported as (0, 1, false), although the recording is finished; the retry then adds the other
    // four.
    EXPECT_EQ(seen(), (std::vector<update_t>{update_t(0, 1, false), update_t(1, 4, true)}));
    ASSERT_EQ(playlist.size(), 5u);
    // The path that leaves the folder costs only its own segment. It stays broken after the retry,
    // because elements the playlist already has are not taken again.
    EXPECT_EQ(playlist.state(0), segment_info_t::broken);
    EXPECT_EQ(playlist.get_segment(1).path, "cam0_001.ts");
}

TEST_F(PlaylistFetcher, TagFormAsksOnce) {
    // A request by tags carries the ids in the q parameter. Looking for the second id shows that
    // the list was not cut after the first.
    auto s = source("tracking");
    s.av_format.reset();
    s.tag_ids = {korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000f1"),
                 korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000f2")};
    make(s);
    start();
    ASSERT_TRUE(wait_updates(1));
    fetcher.reset();
    auto q = queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("stream=tracking&q="), std::string::npos) << q[0];
    EXPECT_NE(q[0].find("6f1c2a3e-0000-4000-8000-0000000000f2"), std::string::npos) << q[0];
}

} // namespace
