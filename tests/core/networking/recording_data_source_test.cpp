/*
 * Opens recordings through recording_data_source_t, first without a server and then against the
 * shared test site server. A test takes the fixture's manifest as JSON, changes it where needed
 * and passes it in a config, as an object or as a file in a scratch folder. Construction settles
 * which manifest and which streams are used. Playlists and segments then arrive in the background,
 * so tests wait with all_read or eventually before they check counts and states. Where a stored
 * file is checked after a save, the source is closed first.
 */
#include "networking/recording/recording_data_source.hpp"

#include "networking/recording/stream_resources.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::recording_data_source_t;
using korvane::time_point_t;
using korvane::video_source_t;
using source_t = recording_data_source_t;
using config_t = recording_data_source_t::config_t;

nlohmann::json fixtures() {
    return korvane::test::site_server_t::fixtures();
}
std::filesystem::path local_dir() {
    return fixtures().at("local").at("dir").get<std::string>();
}

nlohmann::json manifest_json() {
    std::ifstream in(local_dir() / "recording.json");
    return nlohmann::json::parse(in);
}

// The default argument is evaluated at each call, so every call without an argument reads the file
// again and starts from an unchanged manifest.
korvane::schemas::local_recording_t manifest(const nlohmann::json& json = manifest_json()) {
    return json.get<korvane::schemas::local_recording_t>();
}

// Lets a test write down only the fields it cares about; the others keep the defaults of config_t.
config_t config(const std::function<void(config_t&)>& set) {
    config_t c;
    set(c);
    return c;
}

std::vector<std::string> names(const std::vector<korvane::segment_provider_t>& providers) {
    std::vector<std::string> out;
    for (const auto& p : providers)
        out.push_back(p.stream_name);
    return out;
}

// Gives the message of a std::exception, or "no error" when f returns normally. Tests also compare
// with that text to ask whether a stream exists.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Bounded wait for the first playlists of every stream.
bool all_read(recording_data_source_t& source) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (source.is_initial_playlist_read_done(recording_data_source_t::playlist_wait_t::all_streams))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached only when the deadline passes, so a source that never finishes fails the caller's
    // assertion and does not hang the run.
    return false;
}

TEST(RecordingDataSource, OpensTheFixtureDirectoryWithoutAServer) {
    recording_data_source_t source(config([&](config_t& c) { c.data_dir = local_dir(); }));
    const std::string color = fixtures().at("color_stream");
    EXPECT_EQ(std::string(source.manifest().id), fixtures().at("recording_id").get<std::string>());

    // The three uses of a view select different streams: the cameras for viewing, the stitched
    // "pano" for the preview, and the cameras again as the input from which a preview is made.
    EXPECT_EQ(names(source.video_streams_for_view(0, video_source_t::view_streams)),
              (std::vector<std::string>{"cam0", "cam1"}));
    EXPECT_EQ(names(source.video_streams_for_view(0, video_source_t::preview_stream)),
              std::vector<std::string>{"pano"});
    EXPECT_EQ(names(source.video_streams_for_view(0, video_source_t::preview_input)),
              (std::vector<std::string>{"cam0", "cam1"}));
    ASSERT_TRUE(source.color_correction_stream_for_view(0));
    EXPECT_EQ(source.color_correction_stream_for_view(0)->stream_name, color);
    auto sensors = source.sensor_streams_for_view(0);
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0].provider.stream_name, "tracking");
    ASSERT_TRUE(sensors[0].tracking_stream);
    EXPECT_EQ(sensors[0].tracking_stream->name, "tracking");

    // Playlists are read in the background, so segment counts mean something only after this wait.
    ASSERT_TRUE(all_read(source));
    struct case_t {
        std::string stream;
        std::size_t broken;
    };
    // Without a server nothing more can arrive, so a segment that is not on disk is final and
    // reported as broken: index 2 for cam0 and index 4 for cam1, with the other four of each
    // unaffected.
    for (const auto& c : std::vector<case_t>{{"cam0", 2}, {"cam1", 4}}) {
        auto provider = source.segment_provider(c.stream);
        ASSERT_EQ(provider.count(), 5u) << c.stream;
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(provider.metadata(i).is_broken, i == c.broken) << c.stream << i;
    }
    for (const auto& name : {"pano", "audio", "tracking", color.c_str()}) {
        auto provider = source.segment_provider(name);
        ASSERT_GT(provider.count(), 0u) << name;
        for (std::size_t i = 0; i < provider.count(); ++i)
            EXPECT_TRUE(provider.metadata(i).is_available) << name << i;
    }

    EXPECT_FLOAT_EQ(source.duration(), 10.0f);
    source.set_download_streams_for_view(0, video_source_t::view_streams, true);
    EXPECT_FALSE(source.get_buffer_fill_state()); // stores on disk report none
    // An unknown stream name gives a message with the name in it, while a view index past the end
    // is an std::out_of_range. The fixture has a single view, so index 1 is already too high.
    EXPECT_EQ(error_of([&] { source.segment_provider("cam9"); }), "no such stream: 'cam9'");
    EXPECT_THROW(source.video_streams_for_view(1, video_source_t::view_streams), std::out_of_range);
    EXPECT_THROW(source.color_correction_stream_for_view(1), std::out_of_range);

    // Unlike segment_provider, asking for the offset of an unknown stream does not throw and gives
    // 0.
    EXPECT_EQ(source.get_offset_for_stream("nothing"), 0.0f);
    // 360000 ticks are 4 seconds. The new offset also moves segments already in the playlist, so
    // the first one now starts there.
    source.set_offset_for_stream(time_point_t(360000), "cam0");
    EXPECT_EQ(source.get_offset_for_stream("cam0"), 4.0f);
    EXPECT_EQ(source.segment_provider("cam0").metadata(0).start_time, time_point_t(360000));
}

TEST(RecordingDataSource, ManifestFromCallerOrFile) {
    korvane::test::scratch_dir_t dir;
    auto json = manifest_json();
    const auto tag = nlohmann::json::parse(R"({"id": "6f1c2a3e-0000-4000-8000-0000000000f1", "view_id": "v",
        "timestamp_utc": "t", "duration": 12.5, "text": "goal", "session_id": "s", "code": null})")
                         .get<korvane::schemas::tag_t>();
    const auto download = korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000f2");

    // An external manifest replaces the file, with the config's tags and download id.
    dir.write("rec/recording.json", "not even JSON");
    {
        recording_data_source_t source(config([&](config_t& c) {
            c.data_dir = dir / "rec";
            c.tags = {tag};
            c.manifest = manifest(json);
            c.download_id = download;
        }));
        // The tag is 12.5 seconds long and the recording 10. With tags to download, the duration
        // follows the tags.
        EXPECT_FLOAT_EQ(source.duration(), 12.5f);
    }
    auto written = nlohmann::json::parse(dir.read("rec/recording.json"));
    EXPECT_EQ(written.at("tagsToDownload").size(), 1u);
    EXPECT_EQ(written.at("download_id"), "6f1c2a3e-0000-4000-8000-0000000000f2");
    // The file is written for people too: it ends with a newline and is indented by four spaces.
    EXPECT_EQ(dir.read("rec/recording.json").back(), '\n');
    EXPECT_NE(dir.read("rec/recording.json").find("\n    \"id\""), std::string::npos);
    // Nothing but the manifest may remain in the folder, so a temporary file used for saving would
    // show up here.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "rec"))
        EXPECT_EQ(entry.path().filename(), "recording.json") << "left behind: " << entry.path();

    // A file in an envelope is read and left as it is.
    const std::string enveloped = nlohmann::json{{"json", json}}.dump();
    dir.write("env/recording.json", enveloped);
    {
        // No manifest is passed, so the file decides. The tag in the config is then not applied
        // and the duration stays at 10 seconds.
        recording_data_source_t source(config([&](config_t& c) {
            c.data_dir = dir / "env";
            c.tags = {tag};
        }));
        EXPECT_EQ(source.manifest().video_streams.size(), 3u);
        EXPECT_FLOAT_EQ(source.duration(), 10.0f);
    }
    // The comparison is byte for byte, so writing the same content back without its envelope would
    // also be noticed.
    EXPECT_EQ(dir.read("env/recording.json"), enveloped);

    // Without a directory nothing is written and the tags do not count.
    recording_data_source_t bare(config([&](config_t& c) {
        c.tags = {tag};
        c.manifest = manifest(json);
    }));
    // The same manifest and tag gave the tag's duration above, where there was a folder to
    // download into; here the whole recording counts.
    EXPECT_FLOAT_EQ(bare.duration(), 10.0f);
}

// The source goes on from the manifest in memory; the copy that could not be saved is logged.
TEST(RecordingDataSource, AManifestThatCannotBeSavedIsLogged) {
    korvane::test::scratch_dir_t dir;
    // A folder that is not empty takes the manifest's name, so the new file cannot be put in its
    // place.
    dir.write("rec/recording.json/keep", "a folder where the manifest goes");
    testing::internal::CaptureStderr();
    {
        recording_data_source_t source(config([&](config_t& c) {
            c.data_dir = dir / "rec";
            c.manifest = manifest(manifest_json());
        }));
        EXPECT_EQ(source.manifest().video_streams.size(), 3u);
    }
    // Taken after the source is gone, so that messages from its shutdown are in the captured text
    // as well.
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not save the manifest: "), std::string::npos) << log;
    EXPECT_NE(log.find((dir / "rec/recording.json").string()), std::string::npos) << log;
    // The failed save must leave the obstacle as it was; the loop below checks that it leaves no
    // partial file either.
    EXPECT_EQ(dir.read("rec/recording.json/keep"), "a folder where the manifest goes");
    for (const auto& entry : std::filesystem::directory_iterator(dir / "rec"))
        EXPECT_EQ(entry.path().filename(), "recording.json") << "left behind: " << entry.path();
}

TEST(RecordingDataSource, ManifestFailuresEndConstruction) {
    korvane::test::scratch_dir_t dir;
    std::filesystem::create_directories(dir / "folder/recording.json");
    dir.write("bad/recording.json", "{\"id\": ");
    dir.write("wrong/recording.json", R"({"id": "not a uuid"})");
    struct case_t {
        config_t config;
        std::string message;
    };
    // The first two cases have no file to read: one has no folder set, the other names a folder
    // that does not exist. A folder called recording.json does exist but is no file, and so gets
    // the loader's own message.
    std::vector<case_t> cases;
    cases.push_back({config_t(), "no manifest found"});
    cases.push_back({config([&](config_t& c) { c.data_dir = dir / "empty"; }), "no manifest found"});
    cases.push_back({config([&](config_t& c) { c.data_dir = dir / "folder"; }),
                     "no such file  '" + (dir / "folder/recording.json").string() + "'"});
    cases.push_back({config([&](config_t& c) { c.data_dir = dir / "bad"; }),
                     "error loading '" + (dir / "bad/recording.json").string() + "': "});
    for (auto& c : cases) {
        auto message = error_of([&] { recording_data_source_t source(c.config); });
        // Only the beginning is compared, because the parser's explanation follows the path in the
        // last case.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
    // The JSON is valid but the id is not. Only the throw is checked, not its text.
    EXPECT_ANY_THROW(recording_data_source_t(config([&](config_t& c) { c.data_dir = dir / "wrong"; })));
    // Opening a recording that is not there must not create its folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "empty"));
}

TEST(RecordingDataSource, ConstraintsChooseTheCameraStreams) {
    const auto view = fixtures().at("view_id").get<std::string>();
    const korvane::schemas::uuid_t view_id(view);
    struct case_t {
        std::optional<korvane::source_constraints_t> constraints;
        std::vector<std::string> with_resources;
    };
    // No constraints at all means every camera stream, but a constraint set that is empty means
    // none. An entry for a view and a use brings in just the streams of that use.
    std::vector<case_t> cases{
        {std::nullopt, {"cam0", "cam1", "pano"}},
        {korvane::source_constraints_t{}, {}},
        {korvane::source_constraints_t{{{view_id, video_source_t::view_streams}}}, {"cam0", "cam1"}},
        {korvane::source_constraints_t{{{view_id, video_source_t::preview_stream}}}, {"pano"}},
        {korvane::source_constraints_t{{{view_id, video_source_t::preview_input}}}, {"cam0", "cam1"}},
    };
    for (const auto& k : cases) {
        recording_data_source_t source(config([&](config_t& c) {
            c.manifest = manifest();
            c.constraints = k.constraints;
        }));
        for (const std::string name : {"cam0", "cam1", "pano"}) {
            const bool has =
                std::find(k.with_resources.begin(), k.with_resources.end(), name) != k.with_resources.end();
            // A stream that the constraints leave out has no resources, so asking for its provider
            // throws. Checking all three names shows both what is included and what is not.
            EXPECT_EQ(error_of([&] { source.segment_provider(name); }) == "no error", has) << name;
        }
        // Constraints apply to the camera streams; audio and tracking are there in every case,
        // even with the empty set.
        EXPECT_NO_THROW(source.segment_provider("audio"));
        EXPECT_NO_THROW(source.segment_provider("tracking"));
    }
    auto other = korvane::source_constraints_t{
        {{korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-00000000ffff"), video_source_t::view_streams}}};
    // A constraint on a view that the manifest does not have ends construction and is not silently
    // ignored.
    EXPECT_EQ(error_of([&] {
                  recording_data_source_t(config([&](config_t& c) {
                      c.manifest = manifest();
                      c.constraints = other;
                  }));
              }),
              "view 6f1c2a3e-0000-4000-8000-00000000ffff not found");
}

TEST(RecordingDataSource, StreamRecordsFromTheManifest) {
    auto json = manifest_json();
    json["streams"][0]["offset_seconds"] = 1.5;
    // A video stream without a width gets no resources, so cam1 is unknown below even though the
    // manifest lists it.
    json["streams"][1]["width"] = nullptr;
    json["audio_streams"][0]["offset_seconds"] = -0.00001;
    json["tracking_streams"].push_back(json["tracking_streams"][0]);
    json["tracking_streams"][1]["name"] = "second";
    // A tracking stream without a view of its own is shown in view 0 too, which is why two sensor
    // streams are expected there.
    json["tracking_streams"][1]["view_id"] = nullptr;
    korvane::test::scratch_dir_t dir;
    // Copied after the other edits, so this manifest differs from the first only in the name of
    // the second tracking stream.
    auto with_bad_name = json;
    with_bad_name["tracking_streams"][1]["name"] = "../evil";

    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(json); }));
    EXPECT_EQ(source.get_offset_for_stream("cam0"), 1.5f);
    // 1.5 seconds times 90000 gives 135000 ticks.
    EXPECT_EQ(source.segment_provider("cam0").offset(), time_point_t(135000));
    EXPECT_EQ(source.segment_provider("audio").offset(), time_point_t(-1)); // -0.9 ticks, rounded
    EXPECT_EQ(error_of([&] { source.segment_provider("cam1"); }), "no such stream: 'cam1'");
    EXPECT_EQ(source.sensor_streams_for_view(0).size(), 2u);

    testing::internal::CaptureStderr();
    recording_data_source_t in_dir(config([&](config_t& c) {
        c.data_dir = dir.path();
        c.manifest = manifest(with_bad_name);
    }));
    // The rejected stream comes round again with the update. It must be neither added nor reported
    // as new.
    EXPECT_TRUE(in_dir.update_manifest(manifest(with_bad_name)).empty());
    const auto log = testing::internal::GetCapturedStderr();
    const std::string left_out = "stream \"../evil\": its name is no file name, the stream is left out";
    EXPECT_NE(log.find(left_out), std::string::npos) << log;
    // First and last occurrence at the same position means that the message was logged once,
    // although construction and update both met the bad name.
    EXPECT_EQ(log.find(left_out), log.rfind(left_out)) << log;
    EXPECT_EQ(error_of([&] { in_dir.segment_provider("../evil"); }), "no such stream: '../evil'");
    // With the name used as it stands, a playlist file would have ended up outside the recording's
    // folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "../evil.m3u8"));
    // The view shows the other streams.
    std::vector<std::string> sensors;
    for (const auto& s : in_dir.sensor_streams_for_view(0))
        sensors.push_back(s.provider.stream_name);
    EXPECT_EQ(sensors, std::vector<std::string>{"tracking"});
    EXPECT_EQ(
        error_of([&] { in_dir.set_download_streams_for_view(0, video_source_t::preview_stream, true); }),
        "no error");
}

TEST(RecordingDataSource, TrackingStreamChoice) {
    auto json = manifest_json();
    json["tracking_streams"].push_back(json["tracking_streams"][0]);
    json["tracking_streams"][1]["name"] = "other";
    const auto two = manifest(json);
    struct case_t {
        std::variant<korvane::tracking_stream_discovery_t, std::string> choice;
        std::vector<std::string> sensors;
    };
    // The choice is either a discovery mode or a stream's name. all takes both streams, a name
    // takes just that one, and the third case, a mode other than all, takes none.
    std::vector<case_t> cases{
        {korvane::tracking_stream_discovery_t::all, {"tracking", "other"}},
        {std::string("other"), {"other"}},
        {static_cast<korvane::tracking_stream_discovery_t>(1), {}},
    };
    for (const auto& k : cases) {
        recording_data_source_t source(config([&](config_t& c) {
            c.manifest = two;
            c.tracking_stream = k.choice;
        }));
        std::vector<std::string> got;
        for (const auto& s : source.sensor_streams_for_view(0))
            got.push_back(s.provider.stream_name);
        EXPECT_EQ(got, k.sensors);
    }
}

TEST(RecordingDataSource, UpdateManifestAddsNewTrackingStreamsOnce) {
    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(); }));
    auto json = manifest_json();
    json["tracking_streams"].push_back(json["tracking_streams"][0]);
    json["tracking_streams"][1]["name"] = "late";
    // A new camera is put in alongside the new tracking stream to show that an update brings in
    // tracking streams only. The manifest has three video streams, so the pushed one is at index
    // 3.
    json["streams"].push_back(json["streams"][0]);
    json["streams"][3]["name"] = "cam9";
    auto added = source.update_manifest(manifest(json));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "late");
    EXPECT_EQ(source.segment_provider("late").offset(), time_point_t(0));
    EXPECT_EQ(error_of([&] { source.segment_provider("cam9"); }), "no such stream: 'cam9'");
    // The stream is known after the first update, so the same manifest a second time reports
    // nothing new.
    EXPECT_TRUE(source.update_manifest(manifest(json)).empty());

    // The id is checked before anything is taken over: the update throws and the source keeps its
    // own manifest.
    json["id"] = "6f1c2a3e-0000-4000-8000-00000000ffff";
    EXPECT_EQ(error_of([&] { source.update_manifest(manifest(json)); }),
              "tried to update with manifest from different recording");
    EXPECT_EQ(std::string(source.manifest().id), fixtures().at("recording_id").get<std::string>());

    // The stream choice made at construction also holds for updates. "late" does not match the
    // chosen name, so it is not added.
    recording_data_source_t none(config([&](config_t& c) {
        c.manifest = manifest();
        c.tracking_stream = std::string("nothing");
    }));
    json["id"] = fixtures().at("recording_id");
    EXPECT_TRUE(none.update_manifest(manifest(json)).empty());
}

TEST(RecordingDataSource, DownloadStreamsAndInitialPlaylists) {
    using wait_t = recording_data_source_t::playlist_wait_t;
    auto json = manifest_json();
    // A second view is made from the first, with its own id, cam1 and pano as its streams and
    // neither a preview stream nor color correction.
    json["views"].push_back(json["views"][0]);
    json["views"][1]["id"] = "6f1c2a3e-0000-4000-8000-0000000000f3";
    json["views"][1]["streams"] = {"cam1", "pano"};
    json["views"][1]["preview_stream"] = nullptr;
    json["views"][1]["has_color_correction"] = false;
    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(json); }));

    // Without a directory no stream has read a playlist yet.
    EXPECT_TRUE(source.is_initial_playlist_read_done(wait_t::active_streams));
    EXPECT_FALSE(source.is_initial_playlist_read_done(wait_t::all_streams));
    // The active streams are the ones chosen for download. With none chosen the question about
    // them is trivially true; adding audio, whose playlist has not been read, makes it false, and
    // removing it makes it true again.
    source.add_download_stream("audio");
    EXPECT_EQ(source.download_streams(), std::vector<std::string>{"audio"});
    EXPECT_FALSE(source.is_initial_playlist_read_done(wait_t::active_streams));
    source.remove_download_stream("audio");
    EXPECT_TRUE(source.download_streams().empty());
    EXPECT_TRUE(source.is_initial_playlist_read_done(wait_t::active_streams));
    // View 1 has no preview stream, which must not cause an error. What view 0 contributes is
    // enough to leave playlists to wait for.
    source.set_download_streams_for_views(
        {{0, video_source_t::view_streams}, {1, video_source_t::preview_stream}}, true);
    EXPECT_FALSE(source.is_initial_playlist_read_done(wait_t::active_streams));
    EXPECT_EQ(error_of([&] { source.add_download_stream("nope"); }), "no such stream: 'nope'");
    // Views 0 and 1 exist, so 2 is the first index out of range.
    EXPECT_THROW(source.set_download_streams_for_view(2, video_source_t::view_streams, false),
                 std::out_of_range);
    EXPECT_TRUE(source.get_buffer_fill_state()); // memory stores: each reports one

    source.stop();
    // After stop no playlist will come any more, so everything counts as read; otherwise a caller
    // waiting for the playlists would wait forever.
    EXPECT_TRUE(source.is_initial_playlist_read_done(wait_t::all_streams));
    // An update notice that comes in after stop has to pass without an exception.
    source.handle_playlist_update();
}

} // namespace

namespace {

korvane::server_config_t site() {
    return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(korvane::test::shared_site_server().port()));
}

using korvane::test::eventually;

TEST(RecordingDataSourceConnected, FetchesPlaylistsAndFillsMemoryStores) {
    korvane::test::shared_site_server().reset();
    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(); }));
    // There is no io_context until connect provides for one, so callers have to expect a null
    // pointer before that.
    EXPECT_EQ(source.io_context(), nullptr);
    source.connect(site());
    EXPECT_NE(source.io_context(), nullptr);
    ASSERT_TRUE(all_read(source));
    auto cam0 = source.segment_provider("cam0");
    EXPECT_EQ(cam0.count(), 5u);
    EXPECT_FALSE(cam0.is_live());
    EXPECT_FALSE(cam0.metadata(0).is_broken); // connected: it can still come

    // Segments are fetched only for chosen streams and near the centre. At 3 seconds with a radius
    // of 10, the segments 1 [2, 4) and 2 [4, 6) are both in range.
    source.set_download_streams_for_view(0, video_source_t::view_streams, true);
    source.set_download_radius(10);
    source.set_download_around_time(3.0f);
    ASSERT_TRUE(eventually([&] { return cam0.metadata(1).is_available && cam0.metadata(2).is_available; }));
    ASSERT_TRUE(eventually([&] {
        auto state = source.get_buffer_fill_state();
        return state && state->ahead > 0;
    }));
    auto loaded = cam0.load(1);
    // load gives a variant, so the alternative is checked before std::get, which would throw on
    // another one.
    ASSERT_TRUE(std::holds_alternative<korvane::schemas::segment_data_t>(loaded));
    EXPECT_GT(std::get<korvane::schemas::segment_data_t>(loaded)->size(), 0u);

    source.disconnect();
    // The bandwidth goes back to zero with the connection and does not keep the last measured
    // value.
    EXPECT_EQ(source.current_bandwidth(), 0.0f);
    source.connect(site());
    // Connecting while already connected is allowed. The count below stays at 5, so fetching a
    // playlist again does not append its segments twice.
    source.connect(site());
    ASSERT_TRUE(eventually([&] { return korvane::test::shared_site_server().requests().size() > 0; }));
    EXPECT_EQ(cam0.count(), 5u);
}

// Builds a tag through JSON, as the schema reads it, with just the two values that the tests vary.
korvane::schemas::tag_t tag(const std::string& id, float duration) {
    auto json = nlohmann::json::parse(R"({"view_id": "v", "timestamp_utc": "t", "text": "goal",
        "session_id": "s", "code": null})");
    json["id"] = id;
    json["duration"] = duration;
    return json.get<korvane::schemas::tag_t>();
}

// The fixture's server lists the cameras under other names than the local manifest does.
std::string first_camera_name(const nlohmann::json& manifest) {
    return manifest.at("streams").at(0).at("friendly_name");
}

TEST(RecordingDataSourceConnected, TheServersManifestReplacesTheFileKeepingItsTags) {
    korvane::test::shared_site_server().reset();
    const korvane::schemas::uuid_t id(fixtures().at("recording_id").get<std::string>());
    auto file = manifest_json();
    // The rest of the test tells the two manifests apart by this name. If the local file also said
    // "Camera 1", the checks could not show where a manifest came from.
    ASSERT_EQ(first_camera_name(file), "cam0");
    // A braced single json is a copy under clang and a one-element array under g++: say array.
    file["tagsToDownload"] = nlohmann::json::array({tag("6f1c2a3e-0000-4000-8000-0000000000f1", 12.5f)});
    file["download_id"] = "6f1c2a3e-0000-4000-8000-0000000000f2";
    struct case_t {
        std::vector<korvane::schemas::tag_t> tags;
        std::optional<korvane::schemas::uuid_t> download_id;
        std::string kept_tag;
        std::string kept_download_id;
        float duration;
    };
    // In the first case the config names no tags and no download id, so those in the file are
    // carried over into the server's manifest. In the second the config has both, and they take
    // precedence. The duration follows whichever tag is kept: 12.5 or 3 seconds.
    std::vector<case_t> cases{
        {{},
         std::nullopt,
         "6f1c2a3e-0000-4000-8000-0000000000f1",
         "6f1c2a3e-0000-4000-8000-0000000000f2",
         12.5f},
        {{tag("6f1c2a3e-0000-4000-8000-0000000000f3", 3.0f)},
         korvane::schemas::uuid_t("6f1c2a3e-0000-4000-8000-0000000000f4"),
         "6f1c2a3e-0000-4000-8000-0000000000f3",
         "6f1c2a3e-0000-4000-8000-0000000000f4",
         3.0f},
    };
    for (const auto& k : cases) {
        korvane::test::scratch_dir_t dir;
        dir.write("recording.json", file.dump());
        {
            recording_data_source_t source(config([&](config_t& c) {
                c.data_dir = dir.path();
                c.server_config = site();
                c.recording_id = id;
                c.tags = k.tags;
                c.download_id = k.download_id;
            }));
            // The source already uses the server's manifest when the constructor returns, so no
            // waiting is needed.
            EXPECT_EQ(source.manifest().video_streams.at(0).friendly_name, "Camera 1");
            EXPECT_FLOAT_EQ(source.duration(), k.duration);
        }
        // The file must hold a combination: the stream names from the server, and the tag and
        // download id from the file or the config.
        const auto written = nlohmann::json::parse(dir.read("recording.json"));
        EXPECT_EQ(first_camera_name(written), "Camera 1");
        ASSERT_EQ(written.at("tagsToDownload").size(), 1u);
        EXPECT_EQ(written["tagsToDownload"][0].at("id"), k.kept_tag);
        EXPECT_EQ(written.at("download_id"), k.kept_download_id);
    }

    // Without a directory nothing is written, and the config's tags do not count.
    recording_data_source_t bare(config([&](config_t& c) {
        c.server_config = site();
        c.recording_id = id;
        c.tags = {tag("6f1c2a3e-0000-4000-8000-0000000000f3", 3.0f)};
    }));
    EXPECT_EQ(bare.manifest().video_streams.at(0).friendly_name, "Camera 1");
    // The tag of 3 seconds would have shortened this; without a folder the duration is that of the
    // whole recording.
    EXPECT_FLOAT_EQ(bare.duration(), fixtures().at("duration_seconds").get<float>());
}

TEST(RecordingDataSourceConnected, AFailedManifestFetchIsLoggedAndTheFileKept) {
    const std::string id = fixtures().at("recording_id");
    const std::string path = "/api/v2/recordings/" + id;
    // The fetch fails in three ways: an error status, a reply that is JSON but no valid manifest,
    // and a connection closed without an answer. Each has to end in the same fallback to the file.
    const std::vector<std::string> scripts{
        R"({"path": ")" + path + R"(", "status": 500})",
        R"({"path": ")" + path + R"(", "body": "{\"id\": \"not a uuid\"}"})",
        R"({"path": ")" + path + R"(", "close": true})",
    };
    const auto text = manifest_json().dump();
    for (const auto& script : scripts) {
        korvane::test::shared_site_server().reset();
        korvane::test::shared_site_server().script(script);
        korvane::test::scratch_dir_t dir;
        dir.write("recording.json", text);
        testing::internal::CaptureStderr();
        // The optional lets construction happen while stderr is captured and still keeps the
        // source for the checks after the capture has ended.
        std::optional<recording_data_source_t> source;
        source.emplace(config([&](config_t& c) {
            c.data_dir = dir.path();
            c.server_config = site();
            c.recording_id = korvane::schemas::uuid_t(id);
        }));
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("failed to fetch manifest for recording " + id + " from "), std::string::npos)
            << script << "\n"
            << log;
        EXPECT_EQ(source->manifest().video_streams.at(0).friendly_name, "cam0") << script;
        source.reset();
        // A failed fetch must not rewrite the file, not even in another layout, so the text is
        // compared as a whole.
        EXPECT_EQ(dir.read("recording.json"), text) << script;
    }
}

// Each camera's segments are all in memory; the offsets put them apart around the centre.
TEST(RecordingDataSourceConnected, FillStateIsTheSmallestOverTheActiveVideoStreams) {
    korvane::test::shared_site_server().reset();
    auto json = manifest_json();
    json["streams"][0]["offset_seconds"] = 3.0;          // cam0 [3, 13): 0.8 ahead, 0.2 behind of 5 +- 10
    json["streams"][1]["offset_seconds"] = -1.0;         // cam1 [-1, 9): 0.4 ahead, 0.6 behind
    json["tracking_streams"][0]["offset_seconds"] = 8.0; // a text stream, past the centre: 0, 0
    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(json); }));
    source.connect(site());
    ASSERT_TRUE(all_read(source));
    source.set_download_streams_for_view(0, video_source_t::view_streams, true);
    // The radius reaches from -5 to 15 seconds, which covers both cameras completely, so all ten
    // segments get downloaded.
    source.set_download_radius(10);
    source.set_download_around_time(5.0f);
    auto cam0 = source.segment_provider("cam0");
    auto cam1 = source.segment_provider("cam1");
    // The fill state counts segments in memory, so the expected fractions hold only once every
    // segment of both cameras is there.
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < 5; ++i)
            if (!cam0.metadata(i).is_available || !cam1.metadata(i).is_available)
                return false;
        return true;
    }));
    struct case_t {
        std::function<void()> choose;
        std::optional<std::pair<float, float>> state;
    };
    // The steps build on each other, as a removed stream stays removed. With both cameras, ahead
    // and behind are the minimum taken separately: 0.4 comes from cam1 and 0.2 from cam0. Without
    // cam0, cam1's own pair remains.
    std::vector<case_t> cases{
        {[] {}, std::pair(0.4f, 0.2f)},
        {[&] { source.remove_download_stream("cam0"); }, std::pair(0.4f, 0.6f)},
        {[&] { source.remove_download_stream("cam1"); }, std::nullopt}, // only text streams left
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].choose();
        const auto state = source.get_buffer_fill_state();
        // Compared before the values are read, so a missing state stops the test and is not
        // dereferenced.
        ASSERT_EQ(state.has_value(), cases[i].state.has_value()) << i;
        if (!state)
            continue;
        EXPECT_NEAR(state->ahead, cases[i].state->first, 1e-4) << i;
        EXPECT_NEAR(state->behind, cases[i].state->second, 1e-4) << i;
    }
}

TEST(RecordingDataSourceConnected, ATrackingStreamAddedWhileConnectedIsFetchedAndDownloaded) {
    korvane::test::shared_site_server().reset();
    auto json = manifest_json();
    const auto tracking = json["tracking_streams"];
    // The source starts without tracking streams, so this first wait is over before the stream
    // under test exists.
    json["tracking_streams"] = nlohmann::json::array();
    recording_data_source_t source(config([&](config_t& c) { c.manifest = manifest(json); }));
    source.connect(site());
    ASSERT_TRUE(all_read(source));
    // Put back after the source is connected, so that the stream has to be fetched on the
    // connection already open.
    json["tracking_streams"] = tracking;
    ASSERT_EQ(source.update_manifest(manifest(json)).size(), 1u);
    auto provider = source.segment_provider("tracking");
    // Read in this order, a stream still without its playlist was waited for at the first read.
    const bool read_done =
        source.is_initial_playlist_read_done(recording_data_source_t::playlist_wait_t::all_streams);
    // Were the count taken first, the playlist could arrive between the two reads and give an
    // empty stream that is already done, although nothing was wrong.
    const bool still_empty = provider.count() == 0;
    EXPECT_FALSE(read_done && still_empty);
    EXPECT_TRUE(all_read(source));
    // The list is final as well as full: is_live turning false shows that the fetcher has taken
    // the recording as finished.
    ASSERT_TRUE(eventually([&] { return provider.count() == 5u && !provider.is_live(); }));
    // The new store is one of the downloader's active streams.
    source.set_download_radius(10);
    source.set_download_around_time(1.0f);
    ASSERT_TRUE(eventually([&] { return provider.metadata(0).is_available; }));
    EXPECT_TRUE(std::holds_alternative<korvane::schemas::segment_data_t>(provider.load(0)));
}

TEST(RecordingDataSourceConnected, DownloadsIntoTheDirectoryAndReopensOffline) {
    korvane::test::shared_site_server().reset();
    korvane::test::scratch_dir_t dir;
    dir.write("recording.json", manifest_json().dump());
    // Two of the five segments are listed beforehand, so the fetch has to continue this list and
    // not append them a second time.
    dir.write("cam0_segments/playlist.json",
              R"([{"path": "cam0_000.ts", "time": 2.0}, {"path": "cam0_001.ts", "time": 2.0}])");
    std::vector<std::pair<time_point_t, time_point_t>> bounds;
    {
        recording_data_source_t source(config([&](config_t& c) {
            c.data_dir = dir.path();
            c.server_config = site();
        }));
        ASSERT_TRUE(all_read(source));
        auto cam0 = source.segment_provider("cam0");
        ASSERT_TRUE(eventually([&] { return cam0.count() == 5u && !cam0.is_live(); }));
        source.set_download_streams_for_view(0, video_source_t::view_streams, false);
        // A radius of 30 around the start covers the whole recording of 10 seconds, so every
        // segment of cam0 is wanted.
        source.set_download_radius(30);
        source.set_download_around_time(0.0f);
        ASSERT_TRUE(eventually([&] {
            for (std::size_t i = 0; i < 5; ++i)
                if (!cam0.metadata(i).is_available)
                    return false;
            return true;
        }));
        for (std::size_t i = 0; i < 5; ++i) {
            // Kept for the comparison after reopening, when times have to come from the files
            // alone.
            bounds.emplace_back(cam0.metadata(i).start_time, cam0.metadata(i).end_time);
            EXPECT_TRUE(std::filesystem::exists(dir / ("cam0_00" + std::to_string(i) + ".ts"))) << i;
        }
        // The playlist file is written in the background. Its end marker is awaited before the
        // source closes, since it says that the list of segments on disk is complete.
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(dir / "cam0.m3u8");
            std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            return text.find("#EXT-X-ENDLIST") != std::string::npos;
        }));
        EXPECT_FALSE(source.get_buffer_fill_state());
    }
    // Neither a server nor a manifest is given this time, so all that the source knows has to come
    // from the folder.
    recording_data_source_t reopened(config([&](config_t& c) { c.data_dir = dir.path(); }));
    ASSERT_TRUE(all_read(reopened));
    auto cam0 = reopened.segment_provider("cam0");
    ASSERT_TRUE(eventually([&] { return cam0.count() == 5u && cam0.metadata(4).is_available; }));
    // Gives a late second reading of the lists time to show itself. The count checked next would
    // then rise above 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(cam0.count(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // Start and end are compared as exact ticks, so a duration that lost precision on its way
        // through the files would be noticed.
        EXPECT_EQ(cam0.metadata(i).start_time, bounds[i].first) << i;
        EXPECT_EQ(cam0.metadata(i).end_time, bounds[i].second) << i;
        EXPECT_TRUE(cam0.metadata(i).is_available) << i;
    }
}

} // namespace
