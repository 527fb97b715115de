// The downloader's lanes over fake segment replies (tests/core/networking/fake_segment_server.hpp):
// dispatch order, centre moves and pruning, retries and broken segments, idle, figures; and
// against the test site server: one request per segment.

#include "networking/recording/segment_downloader.hpp"

#include "core/networking/fake_segment_server.hpp"
#include "networking/recording/memory_segment_store.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::api_error_t;
using korvane::memory_segment_store_t;
using korvane::segment_data_store_t;
using korvane::segment_downloader_t;
using korvane::time_point_t;
using korvane::schemas::segment_info_t;
using korvane::schemas::segment_playlist_t;
using korvane::test::fake_segment_server_t;
using event_t = segment_downloader_t::event_t;

// Shared by the tests that use the fake server; it becomes the second path component in every
// request that remote() describes.
const korvane::schemas::uuid_t recording("6f1c2a3e-0000-4000-8000-000000000001");

// The space in the name is deliberate: the playlist holds the raw path, so a request only matches
// remote() if the downloader percent-encodes it.
std::string segment_path(std::size_t stream, std::size_t i) {
    return "v" + std::to_string(stream) + "/seg " + std::to_string(i) + ".ts";
}

// The same segment as segment_path(), in the form the server records and matches rules against:
// segment 5 of stream 0 ends in "/v0/seg%205.ts".
std::string remote(std::size_t stream, std::size_t i) {
    return "/segments/" + std::string(recording) + "/v" + std::to_string(stream) + "/seg%20" +
           std::to_string(i) + ".ts";
}

// Both members are held by pointer, so the addresses given to a downloader stay valid when the
// streams vector grows and moves its elements. The store is built on the playlist and is declared
// after it, so it is destroyed first.
struct stream_t {
    std::unique_ptr<segment_playlist_t> playlist;
    std::unique_ptr<memory_segment_store_t> store;
};

class SegmentDownloader : public ::testing::Test {
protected:
    // Segments lie end to end from 0 s, so segment i covers i * seconds to (i + 1) * seconds; with
    // the default length, segment 5 is 10 to 12 s. They all start as missing, which is what makes
    // them candidates for download.
    void add_stream(std::size_t n, float seconds = 2.f, bool is_text = false) {
        std::size_t s = streams.size();
        stream_t st;
        st.playlist = std::make_unique<segment_playlist_t>(time_point_t(0));
        for (std::size_t i = 0; i < n; ++i)
            st.playlist->add_segment(segment_path(s, i), time_point_t::from_seconds(seconds),
                                     segment_info_t::missing, std::nullopt);
        st.store = std::make_unique<memory_segment_store_t>(*st.playlist, "s" + std::to_string(s), is_text);
        streams.push_back(std::move(st));
    }

    // Takes the streams present at the time of the call; a stream added later has to be passed to
    // add_data_store(). The event callback captures the fixture, so the returned downloader must
    // not outlive the test body.
    std::unique_ptr<segment_downloader_t> make(std::size_t lanes) {
        std::vector<segment_data_store_t*> stores;
        for (auto& s : streams)
            stores.push_back(s.store.get());
        return std::make_unique<segment_downloader_t>(
            "fake", recording, stores, lanes,
            [this](const segment_downloader_t::download_task_t& task, event_t event) {
                // Events are reported while the test body runs on its own thread, so the list is
                // touched only under the mutex.
                std::lock_guard lock(events_mutex);
                events.push_back({task.stream_index, task.index, event});
            },
            [server = server](boost::asio::io_context& io) { return server->make_api(io); });
    }

    // Paths in the order the server recorded them, so tests can compare dispatch order as well as
    // content.
    std::vector<std::string> paths() const {
        std::vector<std::string> p;
        for (const auto& r : server->requests())
            p.push_back(r.path);
        return p;
    }

    std::size_t count_state(std::size_t stream, segment_info_t::state_t state) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < streams[stream].playlist->size(); ++i)
            n += streams[stream].playlist->state(i) == state;
        return n;
    }

    struct event_record_t {
        std::size_t stream, index;
        event_t event;
    };
    // Returns a copy made under the lock, as the callback may still append while the test reads.
    std::vector<event_record_t> events_copy() {
        std::lock_guard lock(events_mutex);
        return events;
    }

    // The API factory lambda holds its own shared_ptr to the server, so the server lives as long
    // as any downloader that can still call the factory.
    std::shared_ptr<fake_segment_server_t> server = std::make_shared<fake_segment_server_t>();
    std::vector<stream_t> streams;
    std::mutex events_mutex;
    std::vector<event_record_t> events;
};

TEST_F(SegmentDownloader, LanesFillTheStoreAroundTheCentre) {
    add_stream(20);
    // A rule gives the error to answer with (none here), whether the reply is held back, and how
    // many requests it applies to. Holding these five keeps all the lanes busy, so the first pass
    // can be examined before any lane moves on.
    server->set_rule(remote(0, 5), {std::nullopt, true, 1});
    server->set_rule(remote(0, 4), {std::nullopt, true, 1});
    server->set_rule(remote(0, 6), {std::nullopt, true, 1});
    server->set_rule(remote(0, 3), {std::nullopt, true, 1});
    server->set_rule(remote(0, 7), {std::nullopt, true, 1});
    auto downloader = make(5);
    // 11 s is the middle of segment 5, so the neighbours on both sides are equally far away; the
    // expected order takes the earlier one first: 5, 4, 6, 3, 7.
    downloader->set_center_time(11.f);
    ASSERT_TRUE(server->wait_for([](auto&, std::size_t held) { return held == 5; }));
    // One pass hands out distinct segments in the search's order.
    EXPECT_EQ(paths(), (std::vector<std::string>{remote(0, 5), remote(0, 4), remote(0, 6), remote(0, 3),
                                                 remote(0, 7)}));
    for (const auto& r : server->requests())
        EXPECT_FALSE(r.accept_deflate);
    server->release_all();
    ASSERT_TRUE(downloader->wait_until_idle(20s));

    // Compared as a set, and successes below only as "at least 14", so a repeated request would
    // not fail this test. The exact count of one per segment is checked against the site server at
    // the end.
    std::set<std::string> requested;
    for (const auto& p : paths())
        requested.insert(p);
    // No radius is set, so the default applies: around 11 s it reaches segment 13, which starts at
    // 26 s, but not segment 14, which starts at 28 s.
    std::set<std::string> in_range;
    for (std::size_t i = 0; i <= 13; ++i)
        in_range.insert(remote(0, i));
    EXPECT_EQ(requested, in_range);
    EXPECT_EQ(count_state(0, segment_info_t::available), 14u);
    // The loaded variant has the bytes at index 1; asserting the index first keeps std::get from
    // throwing.
    auto loaded = streams[0].store->load(13);
    ASSERT_EQ(loaded.index(), 1u);
    auto expected = fake_segment_server_t::body_for(remote(0, 13));
    EXPECT_EQ(std::string(std::get<1>(loaded)->begin(), std::get<1>(loaded)->end()),
              std::string(expected.begin(), expected.end()));
    EXPECT_EQ(downloader->num_failures(), 0u);
    EXPECT_GE(downloader->num_successes(), 14u);
    for (const auto& e : events_copy())
        EXPECT_EQ(e.event, event_t::succeeded);
    EXPECT_GT(downloader->bandwidth(), 0.f);
    EXPECT_GT(downloader->available_bandwidth(), 0.f);
}

TEST_F(SegmentDownloader, NothingHappensWithoutACentreOrWithoutLanes) {
    add_stream(20);
    auto waiting = make(5);
    // Twenty segments are missing, yet the downloader is idle: without a centre there is nothing
    // to choose, and setting a radius or strategy does not change that.
    EXPECT_TRUE(waiting->wait_until_idle(5s));
    waiting->set_radius(3.f);
    waiting->set_strategy(segment_downloader_t::strategy_t::forward);
    EXPECT_TRUE(waiting->wait_until_idle(5s));
    EXPECT_TRUE(paths().empty());

    auto no_lanes = make(0);
    no_lanes->set_center_time(11.f);
    // A centre move is applied on the download thread, so the region may only be read after this
    // wait. The region reaches the store even though there is no lane to fetch anything.
    EXPECT_TRUE(no_lanes->wait_for_center_updates(5s));
    EXPECT_TRUE(no_lanes->wait_until_idle(5s));
    EXPECT_TRUE(paths().empty());
    EXPECT_FLOAT_EQ(streams[0].store->region().center, 11.f);
    // Non-finite times are rejected in the caller's thread, before they can reach the region
    // arithmetic.
    for (float t : {std::nanf(""), INFINITY, -INFINITY})
        EXPECT_THROW(no_lanes->set_center_time(t), std::invalid_argument) << t;
    // Nothing was posted, and the download thread still runs.
    EXPECT_TRUE(no_lanes->wait_for_center_updates(1s));
    no_lanes->set_center_time(15.f);
    EXPECT_TRUE(no_lanes->wait_for_center_updates(5s));
    EXPECT_FLOAT_EQ(streams[0].store->region().center, 15.f);
    EXPECT_FLOAT_EQ(no_lanes->available_bandwidth(), 2.f);
    // Available bandwidth depends on the active streams, so an empty list brings it to zero.
    no_lanes->set_active_stream_indices({});
    EXPECT_FLOAT_EQ(no_lanes->available_bandwidth(), 0.f);
}

TEST_F(SegmentDownloader, CentreMovesOverHalfASecondPruneOutOfRangeDownloads) {
    add_stream(20);
    for (std::size_t i = 0; i < 20; ++i)
        server->set_rule(remote(0, i), {std::nullopt, true, -1});
    // As many lanes as segments in range: no idle lane takes the new one at once.
    auto downloader = make(3);
    // The radius alone spans 11.25 to 12.25 s, which touches only segments 5 and 6. Segment 4 is
    // fetched as the neighbour of the centre segment, and last, since the centre is nearer to 6.
    downloader->set_radius(0.5f);
    downloader->set_center_time(11.75f); // segment 5: in range 4, 5, 6
    ASSERT_TRUE(server->wait_for([](auto&, std::size_t held) { return held == 3; }));
    EXPECT_EQ(paths(), (std::vector<std::string>{remote(0, 5), remote(0, 6), remote(0, 4)}));

    // Both values and their difference are exact in a float, so this really tests the boundary and
    // not a rounded value near it.
    downloader->set_center_time(12.25f); // exactly 0.5 s: not applied
    ASSERT_TRUE(downloader->wait_for_center_updates(5s));
    EXPECT_FLOAT_EQ(streams[0].store->region().center, 11.75f);
    EXPECT_EQ(server->held(), 3u);

    // Taken before the move is posted, so the measured gap cannot come out shorter than the lane's
    // actual pause.
    auto moved = fake_segment_server_t::clock_t::now();
    // The distance counts from the last applied centre: 12.26 is 0.51 s from 11.75, though only
    // 0.01 s from the ignored 12.25.
    downloader->set_center_time(12.26f); // segment 6: in range 5, 6, 7; 4 is pruned
    ASSERT_TRUE(downloader->wait_for_center_updates(5s));
    EXPECT_FLOAT_EQ(streams[0].store->region().center, 12.26f);
    // The cancelled request for segment 4 disappears first. The lane's pause keeps the count at
    // two long enough to be seen before segment 7 is requested.
    ASSERT_TRUE(server->wait_for([&](auto&, std::size_t held) { return held == 2; }));
    ASSERT_TRUE(server->wait_for([](const auto& requests, std::size_t) { return requests.size() == 4; }));
    auto requests = server->requests();
    EXPECT_EQ(requests[3].path, remote(0, 7));
    // The pruned lane waited a second before its next request.
    EXPECT_GE(requests[3].time - moved, 900ms);
    // Pruning is reported as a failed download, but the segment must not become broken, or it
    // would not be fetched again if the centre came back.
    auto e = events_copy();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].index, 4u);
    EXPECT_EQ(e[0].event, event_t::failed);
    EXPECT_EQ(count_state(0, segment_info_t::broken), 0u);
    // Replies are still held and nothing releases them, so the downloads have to be ended here
    // without an answer.
    downloader->stop();
}

TEST_F(SegmentDownloader, FailuresRetryOrBreakBySort) {
    // With retried set, the segment is expected to be requested again and end up available;
    // otherwise the first error marks it broken for good.
    struct case_t {
        std::string name;
        api_error_t error;
        bool retried;
    };
    using status = boost::beast::http::status;
    std::vector<case_t> cases{
        {"transport", api_error_t(api_error_t::kind_t::connection, "reset"), true},
        {"503", api_error_t(status::service_unavailable), true},
        {"500", api_error_t(status::internal_server_error), true},
        {"429", api_error_t(status::too_many_requests), true},
        {"408", api_error_t(status::request_timeout), true},
        {"404", api_error_t(status::not_found), false},
        {"403", api_error_t(status::forbidden), false},
        {"unusable reply", api_error_t(api_error_t::kind_t::content, "no data despite not using etag"),
         false},
    };
    // One single-segment stream per case, all downloading at once on one lane each.
    for (std::size_t c = 0; c < cases.size(); ++c)
        add_stream(1);
    std::vector<std::unique_ptr<segment_downloader_t>> downloaders;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The error applies to one request only, so a second request would succeed. A case that is
        // wrongly retried therefore shows up as available with two tries instead of broken with
        // one.
        server->set_rule(remote(c, 0), {cases[c].error, false, 1});
        std::vector<segment_data_store_t*> stores{streams[c].store.get()};
        downloaders.push_back(std::make_unique<segment_downloader_t>(
            "fake", recording, stores, 1, nullptr,
            [server = server](boost::asio::io_context& io) { return server->make_api(io); }));
    }
    // All are started before any is waited for, so the retry pauses overlap instead of adding up.
    for (auto& d : downloaders)
        d->set_center_time(1.f);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ASSERT_TRUE(downloaders[c]->wait_until_idle(20s)) << cases[c].name;
        // Each downloader has its own stream 0; the stores are the fixture's streams c.
        auto state = streams[c].playlist->state(0);
        std::size_t tries = 0;
        for (const auto& p : paths())
            tries += p == "/segments/" + std::string(recording) + "/v" + std::to_string(c) + "/seg%200.ts";
        if (cases[c].retried) {
            EXPECT_EQ(state, segment_info_t::available) << cases[c].name;
            EXPECT_EQ(tries, 2u) << cases[c].name;
        } else {
            EXPECT_EQ(state, segment_info_t::broken) << cases[c].name;
            EXPECT_EQ(tries, 1u) << cases[c].name;
        }
        // A failure stays counted after a successful retry, so the figure is one in both kinds of
        // case.
        EXPECT_EQ(downloaders[c]->num_failures(), 1u) << cases[c].name;
    }
}

TEST_F(SegmentDownloader, RepeatedServerFailuresBackOff) {
    add_stream(1);
    // Two failures in a row and then a normal reply: three requests, with a pause of about 1 s
    // before the second and 2 s before the third. The bounds below leave 100 ms for timer
    // tolerance.
    server->set_rule(remote(0, 0), {api_error_t(boost::beast::http::status::bad_gateway), false, 2});
    auto downloader = make(1);
    downloader->set_center_time(0.f);
    ASSERT_TRUE(downloader->wait_until_idle(20s));
    auto r = server->requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_GE(r[1].time - r[0].time, 900ms);
    EXPECT_GE(r[2].time - r[1].time, 1900ms);
    EXPECT_EQ(streams[0].playlist->state(0), segment_info_t::available);
}

TEST_F(SegmentDownloader, AnAddedStoreKeepsItsRegionUntilTheNextMove) {
    add_stream(20);
    auto downloader = make(2);
    // Created after make(), so the downloader does not know this stream until add_data_store() is
    // called.
    add_stream(20);
    downloader->set_radius(1.f);
    downloader->set_center_time(11.f);
    ASSERT_TRUE(downloader->wait_until_idle(20s));
    // Marks where the requests for the first stream end, so those caused by the added store can be
    // cut out of the list.
    auto before = paths().size();
    downloader->add_data_store(*streams[1].store, true);
    ASSERT_TRUE(downloader->wait_until_idle(20s));
    auto all = paths();
    std::set<std::string> added(all.begin() + static_cast<long>(before), all.end());
    // Region {0, 0} without a centre index: only the segment starting at 0 s.
    EXPECT_EQ(added, (std::set<std::string>{remote(1, 0)}));
    downloader->set_radius(3.f); // sets every store's region
    ASSERT_TRUE(downloader->wait_until_idle(20s));
    // A radius of 3 s around 11 s gives 8 to 14 s, ends included: segment 3 ends at 8 s and
    // segment 7 starts at 14 s.
    EXPECT_EQ(count_state(1, segment_info_t::available), 5u);          // 3 to 7
    EXPECT_EQ(streams[1].playlist->state(0), segment_info_t::missing); // evicted
}

TEST_F(SegmentDownloader, BandwidthStartsAtTheFirstSegmentOverFiveSeconds) {
    add_stream(1);
    auto downloader = make(1);
    downloader->set_center_time(0.f);
    ASSERT_TRUE(downloader->wait_until_idle(20s));
    float n = static_cast<float>(fake_segment_server_t::body_for(remote(0, 0)).size());
    // The body's size spread over five seconds is the upper limit. The lower limit allows the
    // figure to decay for up to 10 s before it is read: for 1000 bytes, the result must lie
    // between about 27 and 200 bytes per second.
    EXPECT_LE(downloader->bandwidth(), n / 5.f);
    EXPECT_GT(downloader->bandwidth(), n / 5.f * std::exp(-10.f / 5.f));
}

} // namespace

namespace {

// A store whose writes take a while, as a disk's may: downloaded segments queue for it while
// the lanes go on.
class slow_store_t : public memory_segment_store_t {
public:
    using memory_segment_store_t::memory_segment_store_t;
    // During the sleep the bytes have arrived but the store does not have them yet. A downloader
    // that looked only at the store would take the segment for missing and request it again.
    void write(std::size_t index, data_t data) override {
        std::this_thread::sleep_for(100ms);
        memory_segment_store_t::write(index, std::move(data));
    }
};

TEST(SegmentDownloaderAtTheSite, EverySegmentIsRequestedOnceWhileItsWriteWaits) {
    auto& site = korvane::test::shared_site_server();
    // The server is shared between tests, and the request count below must cover this test alone.
    site.reset();
    const auto fixtures = korvane::test::site_server_t::fixtures();
    const std::string id = fixtures.at("recording_id");
    const float duration = fixtures.at("duration_seconds").get<float>();

    // Declared in order of dependence: the stores use the playlists, and the downloader below uses
    // the stores, so destruction in reverse order ends the downloader first.
    std::vector<std::unique_ptr<segment_playlist_t>> playlists;
    std::vector<std::unique_ptr<slow_store_t>> stores;
    std::vector<segment_data_store_t*> pointers;
    std::vector<std::string> files;
    // Request count per expected path; the zero entries also serve as the list of paths that may
    // be requested at all.
    std::map<std::string, int> wanted;
    for (const char* name : {"cam0", "cam1"}) {
        playlists.push_back(std::make_unique<segment_playlist_t>(time_point_t(0)));
        for (const auto& s : fixtures.at("streams").at(name)) {
            const std::string path = s.at("path");
            playlists.back()->add_segment(path, time_point_t::from_seconds(s.at("duration").get<float>()),
                                          segment_info_t::missing, std::nullopt);
            wanted["/segments/" + id + "/" + path] = 0;
        }
        stores.push_back(std::make_unique<slow_store_t>(*playlists.back(), name, false));
        pointers.push_back(stores.back().get());
    }
    ASSERT_GE(wanted.size(), 6u); // more segments than lanes

    korvane::server_config_t config("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(site.port()));
    // Unlike in the fixture's make(), no API factory is passed, so the requests go over HTTP to
    // the local server named in the config.
    segment_downloader_t downloader(config, korvane::schemas::uuid_t(id), pointers, 5, nullptr);
    // Set before the centre so that it holds from the first pass. It covers the whole recording
    // with room to spare: for 12 s, the centre is 6 and the region runs from -16 to 28 s.
    downloader.set_radius(duration + 10.f);
    downloader.set_center_time(duration / 2);
    ASSERT_TRUE(downloader.wait_until_idle(60s));

    std::size_t segment_requests = 0;
    for (const auto& r : site.requests()) {
        const std::string path = r.at("path");
        // rfind with position 0 matches only at the start of the path, so other requests to the
        // site are left out of the count.
        if (path.rfind("/segments/", 0) != 0)
            continue;
        ++segment_requests;
        // Checked before the increment, because operator[] would quietly add an unexpected path to
        // the map.
        ASSERT_TRUE(wanted.count(path)) << path;
        ++wanted[path];
    }
    EXPECT_EQ(segment_requests, wanted.size());
    // The total alone would miss one segment skipped and another fetched twice; the count per path
    // catches that.
    for (const auto& [path, n] : wanted)
        EXPECT_EQ(n, 1) << path;
    EXPECT_EQ(downloader.num_failures(), 0u);

    // Each store holds the file's bytes as the server sent them.
    const std::string root = korvane::test::site_server_t::fixtures_dir() + "/segments/" + id + "/";
    for (std::size_t s = 0; s < playlists.size(); ++s) {
        for (std::size_t i = 0; i < playlists[s]->size(); ++i) {
            ASSERT_EQ(playlists[s]->state(i), segment_info_t::available) << s << "/" << i;
            auto loaded = stores[s]->load(i);
            ASSERT_EQ(loaded.index(), 1u);
            // Opened in binary mode so that no newline translation changes the bytes being
            // compared.
            std::ifstream in(root + *playlists[s]->get_segment(i).path, std::ios::binary);
            const std::string file((std::istreambuf_iterator<char>(in)), {});
            const auto& bytes = *std::get<1>(loaded);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file) << s << "/" << i;
        }
    }
}

} // namespace
