// The recording wrapper: its lists and title from a manifest, the manifest's fetch through a
// site monitor against the test site server, and a track's offset through the sync engine.

#include "Classes/Recording.hpp"
#include "Classes/SitesMonitor.hpp"

#include "src/Classes/qt_wait.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;
using korvane::test::scratch_dir_t;
using korvane::test::site_server_t;
namespace schemas = korvane::schemas;

const char* const fetch_site_id = "5a17e000-0000-4000-8000-000000000059";

schemas::recording_t::view_t fetch_view_with_cameras(const char* id, int cameras) {
    schemas::recording_t::view_t view;
    view.id = schemas::uuid_t(id);
    view.name = std::string("view ") + id;
    for (int i = 0; i < cameras; ++i) {
        view.streams.push_back("cam" + std::to_string(i));
        view.cameras.emplace_back();
    }
    view.icon = {0.25f, 0.75f, 90.0f};
    return view;
}

TEST(RecordingLists, ViewsAudioAndTracksFollowTheManifestInOrder) {
    schemas::local_recording_t manifest;
    manifest.id = schemas::uuid_t("6f1c2a3e-0000-4000-8000-000000000001");
    manifest.name = "Final";
    manifest.court.id = schemas::uuid_t("c0c0c0c0-0000-4000-8000-000000000001");
    manifest.views = {fetch_view_with_cameras("AAAA0000-0000-4000-8000-000000000001", 1),
                      fetch_view_with_cameras("aaaa0000-0000-4000-8000-000000000002", 2),
                      fetch_view_with_cameras("aaaa0000-0000-4000-8000-000000000003", 0)};
    schemas::recording_t::audio_stream_t audio;
    audio.id = schemas::uuid_t("bbbb0000-0000-4000-8000-000000000001");
    audio.name = "mic";
    audio.friendly_name = "Microphone";
    manifest.audio_streams = {audio};
    schemas::recording_t::tracking_stream_t track;
    track.id = schemas::uuid_t("dddd0000-0000-4000-8000-000000000001");
    track.name = "players";
    manifest.tracking_streams = {track};
    const Recording recording = Recording::recordingWithSchema(manifest);

    const auto views = recording.views();
    ASSERT_EQ(views.size(), 3);
    struct expected_t {
        const char* id;
        const char* first_stream;
        bool pano;
    };
    const expected_t expected[] = {{"aaaa0000-0000-4000-8000-000000000001", "cam0", false},
                                   {"aaaa0000-0000-4000-8000-000000000002", "cam0", true},
                                   {"aaaa0000-0000-4000-8000-000000000003", "", false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i].id, expected[i].id) << "lower case";
        EXPECT_EQ(views[i].first_stream_name, expected[i].first_stream);
        EXPECT_EQ(views[i].is_pano, expected[i].pano);
        EXPECT_EQ(views[i].icon, (CameraIcon{0.25f, 0.75f, 90.0f}));
    }
    ASSERT_EQ(recording.audioStreams().size(), 1);
    EXPECT_EQ(recording.audioStreams()[0],
              (KorvaneAudioStream{"bbbb0000-0000-4000-8000-000000000001", "mic", "Microphone"}));
    ASSERT_EQ(recording.trackingStreams().size(), 1u);
    EXPECT_EQ(recording.trackingStreams()[0].name(), "players");
    EXPECT_EQ(recording.title(), "Final") << "no tags to download: the name alone";
    EXPECT_EQ(recording.courtId(), "c0c0c0c0-0000-4000-8000-000000000001");
    const auto json = nlohmann::json::parse(recording.debugDescription().toStdString());
    EXPECT_EQ(json.at("name"), "Final");
    EXPECT_NE(recording.debugDescription().indexOf("\n  \""), -1) << "indented by 2";
}

// A site monitor over one site whose only address is the shared test site server.
class RecordingFetch : public ::testing::Test {
protected:
    site_server_t& server = korvane::test::shared_site_server();
    scratch_dir_t dir;
    std::shared_ptr<SitesMonitor> monitor;
    const QString recording_text = QString::fromStdString(site_server_t::fixtures().at("recording_id"));

    struct outcome_t {
        std::optional<Recording> recording;
        std::optional<QString> error;
        bool on_main = false;
        int calls = 0;
    };

    void SetUp() override {
        server.reset();
        const QString address = QString("http://127.0.0.1:%1").arg(server.port());
        monitor = SitesMonitor::withSites(QVariantList{QVariantMap{{"id", fetch_site_id},
                                                                   {"name", "Court 59"},
                                                                   {"hostname", ""},
                                                                   {"local_address", address},
                                                                   {"remote_address", address}}},
                                          QString::fromStdString(dir.path().string()));
        monitor->cppMonitor().set_bearer_token(schemas::uuid_t(fetch_site_id), "token-59");
    }

    std::function<void()> fetch(outcome_t& outcome, const QString& id) {
        return Recording::fetchRecording(
            QUuid(id), *monitor, QUuid(QString(fetch_site_id)),
            [&outcome](std::optional<Recording> recording, std::optional<QString> error) {
                outcome.recording = std::move(recording);
                outcome.error = std::move(error);
                outcome.on_main = QThread::currentThread() == qApp->thread();
                ++outcome.calls;
            });
    }
    bool settled(const outcome_t& outcome) {
        return eventually_with_events([&] { return outcome.calls > 0; });
    }
};

TEST_F(RecordingFetch, AManifestArrivesOnTheMainThread) {
    outcome_t outcome;
    fetch(outcome, recording_text);
    ASSERT_TRUE(settled(outcome));
    ASSERT_TRUE(outcome.recording);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.on_main);
    EXPECT_EQ(QString::fromStdString(std::string(outcome.recording->schema().id)), recording_text);
    EXPECT_FALSE(outcome.recording->views().isEmpty());
    run_events_for(300ms);
    EXPECT_EQ(outcome.calls, 1);
    int fetches = 0;
    for (const auto& request : server.requests()) {
        const std::string path = request.at("path");
        EXPECT_TRUE(path == "/api/v2/ping" || path == "/api/v2/recordings/" + recording_text.toStdString())
            << path;
        fetches += path != "/api/v2/ping";
        EXPECT_EQ(request.at("query"), "");
    }
    EXPECT_EQ(fetches, 1) << "fetched once";
}

TEST_F(RecordingFetch, FailuresCompleteWithTheirText) {
    nlohmann::json manifest;
    std::ifstream(site_server_t::fixtures_dir() + "/api/v2/recordings/" + recording_text.toStdString() +
                  ".json") >>
        manifest;
    // A manifest with audio but no video streams.
    manifest["streams"] = nlohmann::json::array();
    struct case_t {
        const char* name;
        nlohmann::json script;
        std::string error;
    };
    const std::string path = "/api/v2/recordings/" + recording_text.toStdString();
    const std::vector<case_t> cases = {
        {"no video streams",
         {{"path", path}, {"status", 200}, {"body", manifest.dump()}},
         "Recording manifest " + recording_text.toStdString() + " is invalid."},
        {"not found", {{"path", path}, {"status", 404}, {"body", "{}"}}, "server: http error: Not Found"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        server.reset();
        server.script(test.script.dump());
        outcome_t outcome;
        fetch(outcome, recording_text);
        ASSERT_TRUE(settled(outcome));
        EXPECT_FALSE(outcome.recording);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->toStdString(), test.error);
    }
}

TEST_F(RecordingFetch, ACancelledFetchNeverCompletes) {
    const std::string path = "/api/v2/recordings/" + recording_text.toStdString();
    server.script(nlohmann::json{{"path", path}, {"hold", "late"}}.dump());
    outcome_t outcome;
    auto cancel = fetch(outcome, recording_text);
    ASSERT_TRUE(eventually_with_events([&] { return !server.requests().empty(); }));
    cancel();
    server.control("POST", "release", R"({"name": "late"})");
    run_events_for(500ms);
    EXPECT_EQ(outcome.calls, 0);
}

TEST_F(RecordingFetch, AnOffsetPostedWhileTheSiteIsDownIsSentOnceItAnswers) {
    Recording recording;
    {
        outcome_t outcome;
        fetch(outcome, recording_text);
        ASSERT_TRUE(settled(outcome));
        ASSERT_TRUE(outcome.recording);
        recording = *outcome.recording;
    }
    schemas::recording_t::tracking_stream_t stream;
    stream.id = schemas::uuid_t("dddd0000-0000-4000-8000-000000000059");
    stream.name = "joystick";
    const Track track(stream);
    server.settings(R"({"ping": "down"})");
    run_events_for(1500ms);
    recording.postOffset(1.5f, track, fetch_site_id, *monitor);
    run_events_for(1500ms);
    EXPECT_TRUE(nlohmann::json::parse(server.control("GET", "sync", "")).at("recordings").empty())
        << "nothing while down";
    server.settings(R"({"ping": "up"})");
    nlohmann::json sent;
    ASSERT_TRUE(eventually_with_events(
        [&] {
            sent = nlohmann::json::parse(server.control("GET", "sync", "")).at("recordings");
            return !sent.empty();
        },
        30s))
        << "sent once the site answers";
    const std::string body = sent.dump();
    EXPECT_NE(body.find(track.ID()), std::string::npos) << body;
    EXPECT_NE(body.find("1.5"), std::string::npos) << body;
    EXPECT_THROW(recording.postOffset(1.0f, track, "not a uuid", *monitor), std::exception);
}

} // namespace
