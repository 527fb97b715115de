/*
 * Checks how a stream's playlist and segment states are built from files in a directory, and how a
 * server connection then completes them. Construction queues reading work, and the owner's
 * callback reports each change from another thread; tests therefore wait for a number of callbacks
 * before they look at the playlist. Where the order of events matters, a hold on the global task
 * queue keeps the reads back until the test has set everything up. The later tests add a source on
 * the shared site server and use its request log to see which playlist was asked for.
 */
#include "networking/recording/stream_resources.hpp"

#include "networking/recording/playlist_fetcher.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"
#include "support/task_queue_hold.hpp"
#include "utils/global_task_queue.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::test::task_queue_hold_t;
using resources_t = korvane::recording_data_source_t::stream_resources_t;
using stream_t = resources_t::stream_t;

nlohmann::json fixtures() {
    return korvane::test::site_server_t::fixtures();
}
std::filesystem::path local_dir() {
    return fixtures().at("local").at("dir").get<std::string>();
}

stream_t video(const std::string& name) {
    return {name, time_point_t(0), 0, stream_t::video};
}
stream_t text(const std::string& name) {
    return {name, time_point_t(0), 1, stream_t::data};
}

// Stream resources on a running context, counting the owner's callbacks.
class opened_t {
public:
    opened_t(std::optional<std::filesystem::path> dir, stream_t stream)
        : resources(
              std::make_unique<resources_t>(std::move(dir), std::move(stream), &runner.io_context(), [this] {
                  // Runs on a thread other than the test's, so the count is changed under the
                  // mutex that wait_calls() uses.
                  std::lock_guard lock(mutex);
                  ++calls;
                  changed.notify_all();
              })) {}

    // Bounded wait for the owner to have heard of `n` playlist changes.
    bool wait_calls(int n) {
        // The count is cumulative, so callbacks that came before this call are not missed.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }

    // Takes no lock of its own; tests call it after wait_calls() has seen the reads they expect.
    std::vector<segment_info_t::state_t> states() const {
        std::vector<segment_info_t::state_t> out;
        for (std::size_t i = 0; i < resources->playlist().size(); ++i)
            out.push_back(resources->playlist().state(i));
        return out;
    }

    // The order of these members matters. The resources come last, so the mutex, condition and
    // counter exist before a callback can fire during construction, and the resources are
    // destroyed before all that their callback uses.
    korvane::io_context_runner_t runner{2, true};
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::unique_ptr<resources_t> resources;
};

constexpr auto A = segment_info_t::available;
constexpr auto N = segment_info_t::not_on_disk;

TEST(StreamResources, OpensTheFixtureDirectoryWithoutAServer) {
    struct case_t {
        stream_t stream;
        std::vector<segment_info_t::state_t> states;
        bool complete;
    };
    const std::string color = fixtures().at("color_stream");
    // The flag says whether the playlist has an end. A missing or cut segment does not make it
    // incomplete, as cam0 and cam1 show.
    std::vector<case_t> cases{
        {video("cam0"), {A, A, N, A, A}, true}, // cam0_002.ts is missing
        {video("cam1"), {A, A, A, A, N}, true}, // one file, cut short in its last range
        {video("pano"), {A, A, A, A, A}, true},
        {text("tracking"), {A, A, A, A, A}, false}, // "playlist.json" has no end
        {text(color), {A, A, A, A, A}, true},
    };
    for (const auto& c : cases) {
        opened_t opened(local_dir(), c.stream);
        ASSERT_TRUE(opened.wait_calls(1)) << c.stream.name;
        EXPECT_FALSE(opened.resources->waiting_for_playlist());
        EXPECT_EQ(opened.states(), c.states) << c.stream.name;
        auto provider = opened.resources->segment_provider();
        EXPECT_EQ(provider.stream_name, c.stream.name);
        EXPECT_EQ(provider.count(), c.states.size());
        // A playlist without an end is treated as live, even when it comes from disk and nobody is
        // adding to it.
        EXPECT_EQ(provider.is_live(), !c.complete) << c.stream.name;
        // Five segments of 2 seconds at 90000 ticks a second, 900000 in all. The missing segment
        // of cam0 counts too, as its length comes from the playlist.
        EXPECT_EQ(provider.duration(), time_point_t(180000 * 5)) << c.stream.name;
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            auto m = provider.metadata(i);
            // A segment that is not on disk is reported as broken, not as one that is still to
            // come.
            EXPECT_EQ(m.is_broken, c.states[i] == N) << c.stream.name << " " << i;
            EXPECT_EQ(m.is_available, c.states[i] == A) << c.stream.name << " " << i;
            auto loaded = provider.load(i);
            // Loading a missing segment returns another alternative of the result and does not
            // throw.
            EXPECT_EQ(std::holds_alternative<korvane::schemas::segment_data_t>(loaded), c.states[i] == A)
                << c.stream.name << " " << i;
        }
        // With a directory there is no fill state to report;
        // WithoutADirectoryTheStreamWaitsInMemory covers the opposite case.
        EXPECT_FALSE(opened.resources->get_buffer_fill_state());
    }
}

TEST(StreamResources, FollowsTheFirstPlaylistFileBySuffix) {
    korvane::test::scratch_dir_t dir;
    auto m3u8 = [](const std::string& segment) {
        return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
    };
    // Stream v has two playlists naming different segments, so the path that turns up tells which
    // file was read: the _hls one wins.
    dir.write("v_hls.m3u8", m3u8("from_hls.ts"));
    dir.write("v.m3u8", m3u8("from_plain.ts"));
    // A data stream must pass over the single-file playlist. Stream t has another one to fall back
    // on, while u has no other and ends up empty.
    dir.write("t_single_file_hls.m3u8", m3u8("video_only.ts"));
    dir.write("t.m3u8", m3u8("text.json"));
    dir.write("u_single_file_hls.m3u8", m3u8("video_only.ts"));
    struct case_t {
        stream_t stream;
        std::optional<std::string> path;
    };
    std::vector<case_t> cases{
        {video("v"), "from_hls.ts"}, {text("t"), "text.json"}, {text("u"), std::nullopt}};
    for (const auto& c : cases) {
        opened_t opened(dir.path(), c.stream);
        // No playlist means no change and no callback to wait for. The stream has already stopped
        // waiting when the constructor returns.
        if (!c.path) {
            EXPECT_FALSE(opened.resources->waiting_for_playlist());
            EXPECT_EQ(opened.resources->playlist().size(), 0u);
            continue;
        }
        ASSERT_TRUE(opened.wait_calls(1));
        ASSERT_EQ(opened.resources->playlist().size(), 1u);
        EXPECT_EQ(opened.resources->playlist().get_segment(0).path, c.path);
        // None of the listed segment files were written, so the entry is known but not on disk.
        EXPECT_EQ(opened.states(), std::vector{N});
    }
}

TEST(StreamResources, ASegmentMustFitItsByteRange) {
    korvane::test::scratch_dir_t dir;
    // A range of 100@1000 means 100 bytes from offset 1000, so the file must have at least 1100
    // bytes. The first file, with 1099, is one byte short.
    dir.write("v_hls.m3u8", "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n"
                            "#EXTINF:2.0,\n#EXT-X-BYTERANGE:100@1000\nshort.ts\n"
                            "#EXTINF:2.0,\n#EXT-X-BYTERANGE:100@1000\nwhole.ts\n"
                            "#EXTINF:2.0,\nempty.ts\n#EXT-X-ENDLIST\n");
    dir.write("short.ts", std::string(1099, 'x'));
    dir.write("whole.ts", std::string(1100, 'x'));
    // Has no byte range to fit, but an empty file does not count as available either.
    dir.write("empty.ts", "");
    opened_t opened(dir.path(), video("v"));
    ASSERT_TRUE(opened.wait_calls(1));
    EXPECT_EQ(opened.states(), (std::vector{N, A, N}));
}

// Two files describe the same stream. The entries of playlist.json take the first places, and the
// m3u8 adds what lies beyond them instead of repeating those positions.
TEST(StreamResources, PlaylistJsonComesFirstAndTheM3u8ListsTheRestOnce) {
    korvane::test::scratch_dir_t dir;
    std::string m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 5; ++i)
        m3u8 += "#EXTINF:2.0,\nm" + std::to_string(i) + ".ts\n";
    dir.write("v.m3u8", m3u8 + "#EXT-X-ENDLIST\n");
    dir.write("v_segments/playlist.json", R"([{"path": "j0.ts", "time": 2}, {"path": "j1.ts", "time": 2}])");
    dir.write("j0.ts", "x");
    dir.write("m3.ts", "x");
    // Starts at 90000 ticks, one second in, to show that the stream's start is added to the
    // segment times.
    opened_t opened(dir.path(), {"v", time_point_t(90000), 0, stream_t::video});
    // One callback for each of the two passes; after the first alone the playlist may still be
    // partial.
    ASSERT_TRUE(opened.wait_calls(2));
    const auto& playlist = opened.resources->playlist();
    ASSERT_EQ(playlist.size(), 5u);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 5; ++i) {
        auto s = playlist.get_segment(i);
        paths.push_back(*s.path);
        // Each segment adds 180000 ticks: the second starts at 270000 and the fifth at 810000,
        // with no jump where the m3u8 takes over.
        EXPECT_EQ(s.start_time, time_point_t(90000 + 180000 * static_cast<long long>(i)));
    }
    // m0 and m1 are dropped, because j0 and j1 already fill positions 0 and 1.
    EXPECT_EQ(paths, (std::vector<std::string>{"j0.ts", "j1.ts", "m2.ts", "m3.ts", "m4.ts"}));
    // Just j0.ts and m3.ts were written, so entries of both sources are checked on disk.
    EXPECT_EQ(opened.states(), (std::vector{A, N, N, A, N}));
    // The end mark of the m3u8 completes the whole playlist, including the part from
    // playlist.json, which has no such mark.
    EXPECT_TRUE(playlist.is_complete());
}

TEST(StreamResources, WithoutADirectoryTheStreamWaitsInMemory) {
    opened_t opened(std::nullopt, video("cam0"));
    // With neither a directory nor a source there is nothing to read, so the wait for a playlist
    // stays open.
    EXPECT_TRUE(opened.resources->waiting_for_playlist());
    EXPECT_EQ(opened.resources->playlist().size(), 0u);
    EXPECT_TRUE(opened.resources->get_buffer_fill_state());
}

TEST(StreamResources, RefusesNamesThatAreNoFileNames) {
    korvane::test::scratch_dir_t dir;
    for (std::string name : {"", ".", "..", "../cam0", "a/b"}) {
        korvane::io_context_runner_t runner(1, true);
        // The callback may be empty, as the constructor throws before there is anything to report.
        EXPECT_THROW(resources_t(dir.path(), video(name), &runner.io_context(), {}), std::invalid_argument)
            << name;
    }
    korvane::io_context_runner_t runner(1, true);
    // The same name passes when there is no directory, so the rule applies to names that are
    // looked up on disk.
    EXPECT_NO_THROW(resources_t(std::nullopt, video("a/b"), &runner.io_context(), {}));
}

korvane::server_config_t site() {
    return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(korvane::test::shared_site_server().port()));
}

// The owner's first callback is held until a second one comes (or a few seconds pass), so
// that the first read's two passes are both in flight when the later one ends.
TEST(StreamResources, TheFirstReadsTwoPassesEndTheWaitWhenTheyOverlap) {
    korvane::test::scratch_dir_t dir;
    dir.write("v.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nj0.ts\n#EXTINF:2.0,\nm1.ts\n"
                        "#EXT-X-ENDLIST\n");
    dir.write("v_segments/playlist.json", R"([{"path": "j0.ts", "time": 2}])");
    dir.write("j0.ts", "x");
    dir.write("m1.ts", "x");
    korvane::io_context_runner_t runner(2, true);
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Starts with the value that fails the test, so the second callback has to change it.
    bool waiting_at_last_call = true;
    std::unique_ptr<resources_t> resources;
    auto callback = [&] {
        std::unique_lock lock(mutex);
        if (++calls == 1) {
            changed.notify_all();
            // Waiting releases the mutex, which lets the second callback in on its own thread. The
            // time limit keeps passes that ran one after the other from blocking forever.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= 2; });
            return;
        }
        // By the second callback both passes are done with the playlist, so the wait must be over
        // even though the first callback has not returned.
        waiting_at_last_call = resources->waiting_for_playlist();
        changed.notify_all();
    };
    {
        // Both passes are queued before either runs, and so run side by side.
        task_queue_hold_t hold;
        ASSERT_TRUE(hold.all_held);
        // Held while the pointer is assigned, since the callback reads it under this mutex. The
        // lock was made after the hold and is released before it, so no pass starts until both are
        // gone.
        std::lock_guard lock(mutex);
        resources = std::make_unique<resources_t>(dir.path(), video("v"), &runner.io_context(), callback);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= 2; }));
    EXPECT_FALSE(waiting_at_last_call);
    // The first callback needs the mutex to leave its wait, so it must be free before close().
    lock.unlock();
    resources->close();
    EXPECT_FALSE(resources->waiting_for_playlist());
    // Read without the lock, after close(), and still 2: the overlap caused neither a lost nor an
    // extra callback.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ((std::vector{resources->playlist().state(0), resources->playlist().state(1)}),
              (std::vector{A, A}));
}

// An entry the disk cannot answer for (a name longer than a file name may be) or whose name is no
// file name keeps its state; the others get theirs, and each such entry is logged once.
TEST(StreamResources, EntriesTheDiskCannotAnswerForAreSkippedAndLoggedOnce) {
    korvane::test::scratch_dir_t dir;
    // With its suffix the name has 303 characters; common file systems stop at 255 bytes.
    const std::string too_long(300, 'x');
    dir.write("v_hls.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfirst.ts\n#EXTINF:2.0,\n" +
                                too_long +
                                ".ts\n#EXTINF:2.0,\n../up.ts\n#EXTINF:2.0,\ngone.ts\n"
                                "#EXTINF:2.0,\nlast.ts\n#EXT-X-ENDLIST\n");
    dir.write("first.ts", "x");
    dir.write("last.ts", "x");
    testing::internal::CaptureStderr();
    {
        opened_t opened(dir.path(), video("v"));
        ASSERT_TRUE(opened.wait_calls(1));
        // An entry that could not be checked stays missing, which differs from gone.ts: that one
        // was looked for and is not on disk.
        constexpr auto M = segment_info_t::missing;
        EXPECT_EQ(opened.states(), (std::vector{A, M, M, N, A}));
    }
    const auto log = testing::internal::GetCapturedStderr();
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("stream v: segment 1 "), 1u) << log;
    EXPECT_EQ(count("stream v: segment 2 ../up.ts is not checked on disk: its name is no file name"), 1u)
        << log;
    // Two in total, for entries 1 and 2. The file that is simply absent is not logged this way.
    EXPECT_EQ(count("is not checked on disk"), 2u) << log;
}

// Either pass meeting such an entry still ends the wait.
TEST(StreamResources, AnUncheckableEntryStillEndsTheWaitAndTellsTheOwner) {
    korvane::test::scratch_dir_t dir;
    const std::string too_long(300, 'x');
    struct case_t {
        std::string name;
        std::string playlist_json; // empty: none
        std::string m3u8;          // empty: none
    };
    const std::string m3u8 =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + too_long + ".ts\n#EXT-X-ENDLIST\n";
    // The first case has the entry in playlist.json alone and the second in the m3u8 alone, so
    // each pass meets it without help from the other. Different stream names keep the files apart
    // in one directory.
    std::vector<case_t> cases{
        {"listed", R"([{"path": ")" + too_long + R"(.ts", "time": 2}])", ""},
        {"read", "", m3u8},
    };
    for (const auto& c : cases) {
        if (!c.playlist_json.empty())
            dir.write(c.name + "_segments/playlist.json", c.playlist_json);
        if (!c.m3u8.empty())
            dir.write(c.name + ".m3u8", c.m3u8);
        opened_t opened(dir.path(), video(c.name));
        ASSERT_TRUE(opened.wait_calls(1)) << c.name;
        EXPECT_FALSE(opened.resources->waiting_for_playlist()) << c.name;
    }
}

// A local playlist of two of the server's five segments, the first of them on disk.
class StreamResourcesPendingConnection : public ::testing::Test {
protected:
    void SetUp() override {
        korvane::test::shared_site_server().reset();
        // Has no end mark, so the playlist stays incomplete until the server's version arrives.
        // wait_complete() relies on this.
        dir.write("cam0_hls.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ncam0_000.ts\n"
                                   "#EXTINF:2.0,\ncam0_001.ts\n");
        dir.write("cam0_000.ts", "x");
    }

    void open(std::optional<korvane::recording_data_source_t::source_t> source) {
        resources = std::make_unique<resources_t>(
            dir.path(), video("cam0"), &runner.io_context(),
            [this] {
                std::lock_guard lock(mutex);
                ++calls;
                changed.notify_all();
            },
            std::move(source));
    }
    bool wait_calls(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }
    bool wait_complete() {
        // Asks every 10 ms for at most 20 seconds, then once more, so false means the time ran
        // out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!resources->playlist().is_complete() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return resources->playlist().is_complete();
    }
    static korvane::recording_data_source_t::source_t source(const std::string& id, bool live) {
        return {site(), korvane::schemas::uuid_t(id), live, {}};
    }
    static std::vector<std::string> playlist_paths() {
        std::vector<std::string> out;
        // The position argument of 0 makes rfind a test for the start of the path. Segment and
        // other API requests are left out.
        for (const auto& r : korvane::test::shared_site_server().requests())
            if (r.at("path").get<std::string>().rfind("/api/v2/playlists/", 0) == 0)
                out.push_back(r.at("path"));
        return out;
    }

    // The directory, the runner and the callback's mutex and counter come before the resources, so
    // they are still there while the resources are being destroyed.
    korvane::test::scratch_dir_t dir;
    korvane::io_context_runner_t runner{2, true};
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::unique_ptr<resources_t> resources;
    const std::string id = fixtures().at("recording_id");
};

TEST_F(StreamResourcesPendingConnection, ASourceGivenAtConstructionConnectsAtTheFirstLocalRead) {
    {
        // Keeps the first local read from being handled, so the state before it can be looked at
        // without a race.
        task_queue_hold_t hold;
        ASSERT_TRUE(hold.all_held);
        open(source(id, false));
        EXPECT_EQ(resources->take_fetcher(), nullptr); // not before the first read is handled
    }
    ASSERT_TRUE(wait_complete());
    const auto& playlist = resources->playlist();
    // Two entries came from the local file and the server's playlist supplies the other three.
    ASSERT_EQ(playlist.size(), 5u);
    EXPECT_EQ(playlist.get_segment(4).path, "cam0_004.ts");
    // The local entries keep what the disk said about them after the server's list is merged: the
    // first file exists, the second does not.
    EXPECT_EQ(playlist.state(0), segment_info_t::available);
    EXPECT_EQ(playlist.state(1), segment_info_t::not_on_disk);
    // Exactly one playlist request, so the source from the constructor is connected once.
    EXPECT_EQ(playlist_paths(), std::vector<std::string>{"/api/v2/playlists/" + id});
}

TEST_F(StreamResourcesPendingConnection, AConnectBeforeTheFirstLocalReadWinsOverTheConstructorsSource) {
    // If the constructor's source were used after all, this id would show up in the request log.
    const std::string stale = "6f1c2a3e-0000-4000-8000-0000000000ff";
    // The reply for the newer source waits until the first local read was handled.
    korvane::test::shared_site_server().script(R"({"path": "/api/v2/playlists/)" + id +
                                               R"(", "hold": "reply"})");
    {
        task_queue_hold_t hold;
        ASSERT_TRUE(hold.all_held);
        open(source(stale, true));
        // Called while the first read is held back, so the newer source takes the place of the
        // pending one before any connection is made.
        EXPECT_EQ(resources->connect(source(id, false), &runner.io_context()), nullptr);
    }
    // The first callback comes from the local read, since the server's reply is still held.
    // Releasing it earlier would leave the order of the two open.
    ASSERT_TRUE(wait_calls(1));
    korvane::test::shared_site_server().control("POST", "release", R"({"name": "reply"})");
    ASSERT_TRUE(wait_complete());
    EXPECT_EQ(resources->playlist().size(), 5u);
    // The older id was never asked for: it was replaced, not connected and then dropped.
    EXPECT_EQ(playlist_paths(), std::vector<std::string>{"/api/v2/playlists/" + id});
}

TEST(StreamResources, BadPlaylistJsonEndsConstruction) {
    korvane::test::scratch_dir_t dir;
    // The entry has a path but no time.
    dir.write("t_segments/playlist.json", R"([{"path": "a"}])");
    korvane::io_context_runner_t runner(1, true);
    // The error leaves the constructor itself and is not passed to the callback, so playlist.json
    // is parsed before construction ends. The type of the exception is left open.
    EXPECT_ANY_THROW(resources_t(dir.path(), text("t"), &runner.io_context(), {}));
}

} // namespace
