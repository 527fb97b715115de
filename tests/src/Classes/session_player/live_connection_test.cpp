// The live player's forms, its connection to the site's server and the metadata it fetches
// through the REST API of the test site server, and the start-time parser.

#include "Classes/LivePlayer.hpp"
#include "Classes/LiveStartTime.hpp"

#include "core/networking/sites_support.hpp"
#include "src/Classes/live_fixture.hpp"
#include "src/Classes/qt_wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::schemas::uuid_t;
using korvane::test::api_paths;
using korvane::test::eventually_with_events;
using korvane::test::fixture_recording_id;
using korvane::test::fixture_view_id;
using korvane::test::live_views_t;
using korvane::test::loopback_server;
using korvane::test::run_events_for;
using korvane::test::scripted_site_t;
using korvane::test::site_server_t;

// The livestream request spells its id in capitals while the other paths keep lower case, so the
// expected paths go through here. The lambda takes unsigned char because std::toupper is undefined
// for negative values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(LiveStartTime, ReadsTheFormsOfTheRecordingsStartAsUtc) {
    using namespace std::chrono;
    // Builds the expected time by calendar arithmetic, independently of the parser. Offsets are
    // already worked into the table's values.
    const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s, long long us) {
        return my_rtsp::system_time_t(sys_days(year(y) / mo / d).time_since_epoch() + hours(h) + minutes(mi) +
                                      seconds(s) + microseconds(us));
    };
    struct case_t {
        const char* text;
        std::optional<my_rtsp::system_time_t> expected;
    };
    // An offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00, at -0130 it is 13:30, and
    // midnight on 29 February at +01:00 falls on the 28th. Fraction digits count from the left, so
    // .5 is 500000 microseconds and .1 is 100000. Refused are a seventh digit, Z together with an
    // offset, missing seconds, a one-digit offset, a leading space and days that do not exist.
    const std::vector<case_t> cases{
        {"2024-05-01T12:00:00.5+02:00", at(2024, 5, 1, 10, 0, 0, 500000)},
        {"2024-05-01 12:00:00", at(2024, 5, 1, 12, 0, 0, 0)},
        {"2024-05-01T12:00:00-0130", at(2024, 5, 1, 13, 30, 0, 0)},
        {"2024-05-01T12:00:00+05", at(2024, 5, 1, 7, 0, 0, 0)},
        {"2024-05-01T12:00:00.123456", at(2024, 5, 1, 12, 0, 0, 123456)},
        {"2024-05-01T12:00:00.1", at(2024, 5, 1, 12, 0, 0, 100000)},
        {"2024-05-01T12:00:00Z", at(2024, 5, 1, 12, 0, 0, 0)},
        {"2024-02-29T00:00:00+01:00", at(2024, 2, 28, 23, 0, 0, 0)},
        {"2024-05-01T12:00:00.1234567", std::nullopt},
        {"2024-05-01T12:00:00Z+01:00", std::nullopt},
        {"2024-05-01T12:00", std::nullopt},
        {"2024-05-01T12:00:00+1", std::nullopt},
        {" 2024-05-01T12:00:00", std::nullopt},
        {"2024-13-01T12:00:00", std::nullopt},
        {"2024-05-32T12:00:00", std::nullopt},
        {"2023-02-29T12:00:00", std::nullopt},
        {"1399-12-31T12:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timepoint_from_string(c.text), c.expected) << c.text;
}

// Players are locals of the tests, so they go before the site and the views they were made with.
class LiveConnection : public ::testing::Test {
protected:
    // The server is shared between tests, and the request counts below start from an empty log.
    void SetUp() override { server.reset(); }

    // The live form: it names a recording and starts with a given position and distortion.
    std::unique_ptr<LivePlayer> live_stream(const std::string& stream = korvane::test::live_stream_id) {
        return std::make_unique<LivePlayer>(
            views.config(), QRectF(0, 0, 640, 360), site.factory(), uuid_t(fixture_view_id), uuid_t(stream),
            uuid_t(fixture_recording_id), false, LivePlayer::ptz_t{0.1f, 0.2f, 2.0f}, 0.5f);
    }
    // The preview form: it names a source and no recording.
    std::unique_ptr<LivePlayer> preview(const std::string& source, bool is_ptz) {
        return std::make_unique<LivePlayer>(views.config(), QRectF(0, 0, 640, 360), site.factory(),
                                            uuid_t(fixture_view_id), uuid_t(source), is_ptz, true);
    }
    // The address is the same on each call, so a second report within a test repeats the same
    // server.
    void report() { site.report(loopback_server(server.port(), false)); }
    // Waits for that many API requests, then a little longer for any that should not come.
    std::vector<std::string> paths_after(std::size_t count) {
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // After a timeout the caller's comparison still shows which requests came.
        EXPECT_TRUE(eventually_with_events([&] { return api_paths(server).size() >= count; }));
        run_events_for(300ms);
        return api_paths(server);
    }

    site_server_t& server = korvane::test::shared_site_server();
    scripted_site_t site;
    live_views_t views;
};

TEST_F(LiveConnection, EachFormMakesItsViewWithGesturesOnlyWithoutAPtzSource) {
    auto stream = live_stream();
    auto ptz = preview(korvane::test::bosch_source_id, true);
    auto fixed = preview(korvane::test::bosch_source_id, false);
    // The views are listed in the order their players were made: live stream, PTZ preview, fixed
    // preview.
    ASSERT_EQ(views.made->size(), 3u);
    const auto& stream_view = (*views.made)[0]->config;
    EXPECT_TRUE(stream_view.allow_gestures);
    EXPECT_FALSE(stream_view.is_ptz);
    EXPECT_EQ(stream_view.initial_ptz, (LivePlayer::ptz_t{0.1f, 0.2f, 2.0f}));
    EXPECT_EQ(stream_view.distortion, 0.5f);
    EXPECT_EQ(stream_view.renderer_delegate, stream.get());
    const auto& ptz_view = (*views.made)[1]->config;
    EXPECT_FALSE(ptz_view.allow_gestures);
    EXPECT_TRUE(ptz_view.is_ptz);
    EXPECT_EQ(ptz_view.initial_ptz, (LivePlayer::ptz_t{0, 0, 1}));
    EXPECT_TRUE((*views.made)[2]->config.allow_gestures);
    EXPECT_FALSE((*views.made)[2]->config.is_ptz);
    // Comparing the whole list shows that each view was told once to keep the joystick off and
    // nothing else.
    for (const auto* view : *views.made)
        EXPECT_EQ(view->events(), std::vector<std::string>{"joystick off"});
    EXPECT_EQ(site.subscriptions(), 3u);
    EXPECT_TRUE(stream->isHighResolution());
    EXPECT_FALSE(ptz->isHighResolution());
    // No server has been reported yet: there is no video or timing and the network counts as
    // unhealthy, while the system counts as healthy.
    EXPECT_FALSE(stream->isVideoReady());
    EXPECT_FALSE(stream->isTimingAvailable());
    EXPECT_TRUE(stream->isSystemHealthy());
    EXPECT_FALSE(stream->isNetworkHealthy());
}

TEST_F(LiveConnection, ALiveStreamAsksForItsMetadataInOrderAndTheSameServerAgainAsksNothing) {
    auto player = live_stream();
    // Capturing covers both reports, since the completion messages are counted over the two.
    testing::internal::CaptureStderr();
    report();
    const std::vector<std::string> expected{"recordings/" + fixture_recording_id,
                                            "livestreams/" + upper(korvane::test::live_stream_id),
                                            "views/" + fixture_view_id,
                                            "cameras",
                                            "streams",
                                            "sources"};
    EXPECT_EQ(paths_after(expected.size()), expected);
    EXPECT_EQ(player->trackingStreamName(), std::optional<std::string>("joystick"));
    EXPECT_EQ(player->recordingStartTime(), timepoint_from_string("2026-01-01T12:00:00+00:00"));
    EXPECT_TRUE(player->hasColorCorrectionSource());
    // The metadata is already there, so this report goes through to completion without a request.
    report();
    run_events_for(300ms);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(api_paths(server), expected);
    for (const char* line : {"got recording", "got livestream", "got view", "got cameras", "got streams",
                             "got sources", "live player: recording start time 2026-01-01T"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    std::size_t complete = 0;
    // Each search starts one character past the last match. The text must match the log's own
    // spelling letter by letter.
    for (auto at = log.find("got all metaddata"); at != std::string::npos;
         at = log.find("got all metaddata", at + 1))
        ++complete;
    // One completion from the first report and one from the repeated one.
    EXPECT_EQ(complete, 2u);
}

TEST_F(LiveConnection, APtzPreviewAsksForItsSourceAndNeverForARecording) {
    {
        auto player = preview(korvane::test::bosch_source_id, true);
        report();
        // The source's own request comes last and is what sets this form apart from the fixed
        // preview's four.
        EXPECT_EQ(paths_after(5),
                  (std::vector<std::string>{"views/" + fixture_view_id, "cameras", "streams", "sources",
                                            "sources/" + korvane::test::bosch_source_id}));
        EXPECT_FALSE(player->hasColorCorrectionSource());
        player->destroy();
    }
    // The first player is gone by now, so none of its requests can mix into the second count.
    server.reset();
    auto fixed = preview(korvane::test::bosch_source_id, false);
    report();
    EXPECT_EQ(paths_after(4),
              (std::vector<std::string>{"views/" + fixture_view_id, "cameras", "streams", "sources"}));
}

TEST_F(LiveConnection, WithoutAServerNothingIsAskedAndTheNextServerResumesTheSequence) {
    auto player = live_stream();
    // Holds the first answer for the view until it is released by name; with "times" at 1, the
    // later request for the same path is answered normally.
    server.script(R"({"path": "/api/v2/views/)" + fixture_view_id + R"(", "hold": "views", "times": 1})");
    report();
    // Recording, livestream and the held view request. Cameras must wait for the view's answer.
    EXPECT_TRUE(eventually_with_events([&] { return api_paths(server).size() == 3; }));
    site.report(std::nullopt);
    EXPECT_FALSE(player->currentServer());
    EXPECT_FALSE(player->hasColorCorrectionSource());
    // The late answer now reaches a player without a server and must not set off the next request.
    server.control("POST", "release", R"({"name": "views"})");
    run_events_for(500ms);
    EXPECT_EQ(api_paths(server).size(), 3u);
    report();
    // The three earlier requests and four new ones make seven. The view is asked for again because
    // its answer was not used, while the recording and livestream are kept.
    EXPECT_EQ(paths_after(7),
              (std::vector<std::string>{
                  "recordings/" + fixture_recording_id, "livestreams/" + upper(korvane::test::live_stream_id),
                  "views/" + fixture_view_id, "views/" + fixture_view_id, "cameras", "streams", "sources"}));
}

TEST_F(LiveConnection, AFailedRequestIsAskedAgainAfterAPauseThatDoubles) {
    auto player = preview(korvane::test::bosch_source_id, false);
    // Two failures and then success make three camera requests; with the view, streams and sources
    // that gives the six awaited below.
    server.script(R"({"path": "/api/v2/cameras", "status": 500, "times": 2})");
    report();
    paths_after(6);
    std::vector<double> cameras;
    // The server's log has the full path, unlike the shortened ones from api_paths, and its times
    // are in seconds.
    for (const auto& entry : server.requests())
        if (entry.at("path") == "/api/v2/cameras")
            cameras.push_back(entry.at("time").get<double>());
    ASSERT_EQ(cameras.size(), 3u);
    // The pauses are about half a second and then a second, with 0.05 seconds of slack. Only lower
    // bounds are checked, so a slow machine does not fail the test.
    EXPECT_GE(cameras[1] - cameras[0], 0.45);
    EXPECT_GE(cameras[2] - cameras[1], 0.95);
    EXPECT_EQ(api_paths(server).back(), "sources");
}

TEST_F(LiveConnection, AStartTimeThatIsNoDateGivesNoneAndTheSequenceGoesOn) {
    auto recording = korvane::test::fixture_manifest_json();
    // Month 13 makes the parser return nothing; the rest of the recording stays valid.
    recording["start_timestamp_utc"] = "2026-13-01T12:00:00";
    // The body is passed as a string, so the recording is serialized once by itself and again
    // within the script.
    server.script(
        nlohmann::json{{"path", "/api/v2/recordings/" + fixture_recording_id}, {"body", recording.dump()}}
            .dump());
    auto player = live_stream();
    report();
    // All six requests still come, so a missing start time does not hold back the rest.
    EXPECT_EQ(paths_after(6).back(), "sources");
    EXPECT_FALSE(player->recordingStartTime());
}

TEST_F(LiveConnection, ALiveStreamWithoutATrackingStreamStopsTheSequenceUntilTheNextServer) {
    auto player = live_stream(korvane::test::bare_live_stream_id);
    report();
    const std::vector<std::string> expected{"recordings/" + fixture_recording_id,
                                            "livestreams/" + upper(korvane::test::bare_live_stream_id)};
    EXPECT_EQ(paths_after(2), expected);
    // Longer than the half-second pause before a first retry, so a retry would show up here.
    run_events_for(700ms);
    EXPECT_EQ(api_paths(server), expected);
    EXPECT_FALSE(player->trackingStreamName());
    // Unlike after a complete sequence, the same server reported again does lead to a request: the
    // livestream is asked for once more, but not the recording, which is already known.
    report();
    EXPECT_EQ(paths_after(3).back(), "livestreams/" + upper(korvane::test::bare_live_stream_id));
}

} // namespace
