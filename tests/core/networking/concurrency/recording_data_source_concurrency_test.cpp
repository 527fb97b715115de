/*
 * Runs a recording_data_source_t against live playlists on the shared test server, first with two
 * threads using it at once, then to see that it stays still after stop. The helpers supply the
 * server's address, a fixture manifest marked as live, and the control request that starts the
 * live stream. The server is shared, so each test resets it before starting a stream of its own.
 */
#include "networking/recording/recording_data_source.hpp"

#include "support/eventually.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using korvane::recording_data_source_t;
using korvane::test::shared_site_server;

korvane::server_config_t site() {
    return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(shared_site_server().port()));
}

// The live flag is set on the parsed copy only, so the fixture on disk stays as it is for other
// tests.
korvane::schemas::local_recording_t live_manifest() {
    std::ifstream in(korvane::test::site_server_t::fixtures().at("local").at("dir").get<std::string>() +
                     "/recording.json");
    auto json = nlohmann::json::parse(in);
    json["is_live"] = true;
    return json.get<korvane::schemas::local_recording_t>();
}

using korvane::test::eventually;

// The request is written out by hand, so Content-Length has to be the exact size of the body.
// std::to_string gives six decimals: 0.3 is sent as 0.300000.
void start_live(double interval) {
    const std::string body = R"({"initial": 1, "interval": )" + std::to_string(interval) + "}";
    shared_site_server().raw_request("POST /_control/playlists/live HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(shared_site_server().port()) + "\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Connecting and disconnecting from one thread while another steers and queries, with the live
// stream growing; then destruction while updates still come.
TEST(RecordingDataSourceConcurrency, ReconnectsAndEndsWhileALiveStreamGrows) {
    shared_site_server().reset();
    start_live(0.3);
    // The stream is not restarted between rounds, so the second source meets one that has already
    // been growing.
    for (int round = 0; round < 2; ++round) {
        recording_data_source_t::config_t config;
        config.manifest = live_manifest();
        config.server_config = site();
        auto source = std::make_unique<recording_data_source_t>(std::move(config));
        std::atomic<bool> done{false};
        // This thread goes through the source pointer without a lock, so the pointer must stay
        // unchanged until the thread is joined.
        std::thread steering([&] {
            float t = 0;
            while (!done) {
                source->set_download_around_time(t += 0.1f);
                (void)source->get_buffer_fill_state();
                (void)source->is_initial_playlist_read_done(
                    recording_data_source_t::playlist_wait_t::all_streams);
                (void)source->segment_provider("cam0").count();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        source->set_download_streams_for_view(0, korvane::video_source_t::view_streams, true);
        for (int i = 0; i < 3; ++i) {
            source->disconnect();
            source->connect(site());
            source->set_download_radius(10);
        }
        auto cam0 = source->segment_provider("cam0");
        // Checked after the last reconnect, while the steering thread is still at work.
        EXPECT_TRUE(eventually([&] { return cam0.count() >= 2; }));
        // The order matters: the flag ends the loop, the join waits for its last pass, and only
        // then may the source be destroyed.
        done = true;
        steering.join();
        source.reset();
    }
}

TEST(RecordingDataSourceConcurrency, NothingChangesAfterStop) {
    shared_site_server().reset();
    start_live(0.2);
    recording_data_source_t::config_t config;
    config.manifest = live_manifest();
    config.server_config = site();
    recording_data_source_t source(std::move(config));
    auto cam0 = source.segment_provider("cam0");
    // Makes sure that segments have been arriving, so that a count standing still later on means
    // something.
    ASSERT_TRUE(eventually([&] { return cam0.count() >= 1; }));
    source.stop();
    const auto count = cam0.count();
    // Expected for all streams after a stop, although the test has waited only for cam0.
    EXPECT_TRUE(source.is_initial_playlist_read_done(recording_data_source_t::playlist_wait_t::all_streams));
    // Longer than three of the 0.2 second intervals, so a source still following the stream would
    // have had time to grow.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(cam0.count(), count);
    // An update that arrives after the stop has to return normally; nothing is checked beyond
    // that.
    source.handle_playlist_update();
}

} // namespace
