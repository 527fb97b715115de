/*
 * Pins the JSON form of recordings, local recordings and recording updates: which keys are read,
 * what is written back, and the exact error text for bad values. Fixtures are read into structs,
 * checked field by field and then passed to expect_stable_write, whose returned JSON is checked
 * for values and key counts. Failing documents run inside thrown, and its result is compared with
 * the whole message, so a change in wording or nesting fails a test. Lookups by id and name use
 * structs filled by hand.
 */
#include "schemas/local_recording.hpp"
#include "schemas/recording.hpp"
#include "schemas/recording_update.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using korvane::test::bad_cast;
using korvane::test::nil_id;
using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

TEST(RecordingJson, FixtureReadsAndWritesBackStably) {
    const json document = korvane::test::load_fixture("recording.json");
    const auto recording = document.get<recording_t>();
    // 95.5 has an exact binary form, so comparing floats with EXPECT_EQ is sound here.
    EXPECT_EQ(recording.duration_seconds, 95.5f);
    EXPECT_TRUE(recording.is_match);
    ASSERT_EQ(recording.video_streams.size(), 2u);
    EXPECT_EQ(recording.video_streams[0].width, 1920u);
    EXPECT_EQ(recording.video_streams[0].fps, 25.0f);
    // An unset offset stays distinct from an offset of zero; it comes back as null in the written
    // document below.
    EXPECT_FALSE(recording.video_streams[0].offset_seconds);
    EXPECT_EQ(recording.video_streams[0].rot90, stream_base_t::rot90_t::ccw);
    ASSERT_EQ(recording.tracking_streams.size(), 2u);
    const auto& ptz = recording.tracking_streams[0];
    EXPECT_EQ(ptz.kind, recording_t::tracking_stream_t::kind_t::autoptz);
    EXPECT_TRUE(ptz.is_smoothed);
    // This has to be an ASSERT because the next check dereferences both optional levels.
    ASSERT_TRUE(ptz.reference_perspective && ptz.reference_perspective->clipping);
    EXPECT_EQ(ptz.reference_perspective->clipping->top_type, clipping_t::type_t::planar);
    EXPECT_FALSE(recording.tracking_streams[1].is_smoothed);
    EXPECT_EQ(recording.audio_streams[0].offset_seconds, -0.1f);
    ASSERT_EQ(recording.views.size(), 2u);
    EXPECT_TRUE(recording.views[0].has_color_correction);
    EXPECT_EQ(recording.views[0].court->name, "Pitch 1");
    EXPECT_EQ(recording.views[1].court->name, "Own court");
    EXPECT_EQ(recording.get_view(recording.views[0].id).get_field_size(), glm::vec2(105, 68));
    // The colour is split into bytes: ff is 255, a5 is 10 * 16 + 5 = 165 and 00 is 0. Writing
    // joins them again in lower case as #ffa500.
    EXPECT_EQ(recording.score_home_color->r, 255);
    EXPECT_EQ(recording.score_home_color->g, 165);
    EXPECT_EQ(recording.score_home_color->b, 0);
    EXPECT_EQ(recording.team_names, std::make_pair(std::string("Home"), std::string("Away")));

    const json written = korvane::test::expect_stable_write<recording_t>(document);
    // The key counts catch a key that the writer adds or drops even when no check names it. Unset
    // values still count, since they are written as null.
    EXPECT_EQ(written.size(), 20u);
    EXPECT_EQ(written["score_home_color"], "#ffa500");
    EXPECT_EQ(written["team_names"].dump(), R"(["Home","Away"])");
    EXPECT_EQ(written["tracking_streams"][0]["kind"], "autoptz");
    EXPECT_EQ(written["tracking_streams"][0].size(), 10u);
    EXPECT_EQ(written["tracking_streams"][0]["reference_perspective"]["clipping"]["top_type"], "planar");
    // The JSON key is "streams" while the member is video_streams, so the two names must not be
    // confused when either side changes.
    EXPECT_EQ(written["streams"][0]["width"], 1920);
    EXPECT_EQ(written["streams"][0]["offset_seconds"], nullptr);
    EXPECT_EQ(written["streams"][0].size(), 14u);
    EXPECT_EQ(written["audio_streams"][0].size(), 6u);
    EXPECT_EQ(written["views"][0]["has_color_correction"], true);
    EXPECT_EQ(written["views"][0].size(), 13u);
}

TEST(RecordingJson, ViewsWithoutCourtGetTheRecordingsCourt) {
    // The first view names no court and the second brings its own, so one read shows both the
    // filling in and the leaving alone. The document has no court either, so the first view
    // receives one with a nil id and an empty name.
    const auto recording =
        json::parse(R"({"views": [{"id": ")" + nil_id + R"("}, {"court": {"name": "own"}}]})")
            .get<recording_t>();
    ASSERT_TRUE(recording.views[0].court);
    EXPECT_EQ(std::string(recording.views[0].court->id), nil_id);
    EXPECT_EQ(recording.views[1].court->name, "own");
    const json written = recording;
    EXPECT_EQ(written["views"][0]["court"].dump(), R"({"id":")" + nil_id + R"(","name":""})");

    // A failing key stops the read before the courts are completed.
    recording_t partly;
    (void)thrown([&] { json::parse(R"({"views": [{}], "tags": 5})").get_to(partly); });
    // get_to fills an object that outlives the exception, so the partial result can be inspected.
    // The single view proves that "views" had been read when "tags" failed, although "tags" sorts
    // first in the parsed object.
    ASSERT_EQ(partly.views.size(), 1u);
    EXPECT_FALSE(partly.views[0].court);
}

TEST(RecordingJson, KeyRules) {
    // The type part is a mangled name as GCC and Clang produce it, with each identifier preceded
    // by its length: 7 for korvane, 11 for recording_t. Renaming one of these types changes the
    // expected text.
    const std::string color =
        "error deserializing 'score_home_color' type N7korvane7schemas11recording_t12team_color_tE: ";
    // Errors are wrapped once per key on the way out, so the outer key comes first. The position
    // within the list is not part of the message.
    const std::string kind = "error deserializing 'tracking_streams': error deserializing 'kind' type "
                             "N7korvane7schemas11recording_t17tracking_stream_t6kind_tE: ";
    // The first two colours are one character short. The next three have the full seven
    // characters, so a length check alone would accept them; the sign or space must be refused
    // even though lenient number parsers take it. The later cases cover wrong types, short arrays,
    // numbers out of range and errors nested under several keys.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"score_home_color": "FFA500"})", color + "team color must be #rrggbb: 'FFA500'"},
        {R"({"score_home_color": "#FFA50"})", color + "team color must be #rrggbb: '#FFA50'"},
        {R"({"score_home_color": "#-1-1-1"})", color + "team color must be #rrggbb: '#-1-1-1'"},
        {R"({"score_home_color": "# ffa50"})", color + "team color must be #rrggbb: '# ffa50'"},
        {R"({"score_home_color": "#+fa500"})", color + "team color must be #rrggbb: '#+fa500'"},
        {R"({"score_home_color": 5})", color + type_302 + "type must be string, but is number"},
        {R"({"tracking_streams": [{"kind": "manual"}]})", kind + "Unkown enum: manual"},
        {R"({"tracking_streams": [{"is_smoothed": null}]})",
         "error deserializing 'tracking_streams': error deserializing 'is_smoothed': " + type_302 +
             "type must be boolean, but is null"},
        {R"({"is_match": null})",
         "error deserializing 'is_match': " + type_302 + "type must be boolean, but is null"},
        {R"({"team_names": "Home"})", "error deserializing 'team_names' type " +
                                          type_name<std::pair<std::string, std::string>>() + ": " + type_302 +
                                          "type must be array, but is string"},
        {R"({"team_names": ["Home"]})",
         "error deserializing 'team_names' type " + type_name<std::pair<std::string, std::string>>() +
             ": [json.exception.out_of_range.401] array index 1 is out of range"},
        {R"({"streams": [{"bitrate": -1}]})", "error deserializing 'streams': error deserializing 'bitrate': "
                                              "number -1 does not fit the target type"},
        {R"({"streams": [{"width": "x"}]})",
         "error deserializing 'streams': error deserializing 'width': " + bad_cast},
        {R"({"tracking_streams": [{"reference_perspective": {"field_size": 1}}]})",
         "error deserializing 'tracking_streams': error deserializing 'reference_perspective' type "
         "N7korvane7schemas13view_update_tE: error deserializing 'field_size' type " +
             type_name<glm::vec2>() + ": vec2 must be serialized as array"},
    };
    for (const auto& [document, message] : cases) {
        // The init-capture gives the structured binding a name of its own, because capturing such
        // a binding directly is not allowed before C++20.
        EXPECT_EQ(thrown([&, &document = document] { (void)json::parse(document).get<recording_t>(); }),
                  message)
            << document;
    }

    // Null is accepted for the optional colour and team names and leaves them unset. It is also
    // accepted for has_color_correction and reads as false, unlike is_match and is_smoothed, where
    // the table above expects an error.
    const auto r = json::parse(R"({"duration_seconds": 0.1, "score_home_color": null, "team_names": null,
                                   "views": [{"has_color_correction": null}]})")
                       .get<recording_t>();
    EXPECT_FALSE(r.score_home_color);
    EXPECT_FALSE(r.is_match);
    EXPECT_FALSE(r.views[0].has_color_correction);
    const json written = r;
    // The value is stored as a float, and the nearest float to 0.1 shows its extra digits once it
    // is widened to double for writing.
    EXPECT_EQ(written["duration_seconds"].dump(), "0.10000000149011612");
    EXPECT_EQ(written["score_home_color"], nullptr);
    EXPECT_EQ(written["team_names"], nullptr);
}

TEST(RecordingLookups, FirstMatchOrNotFound) {
    recording_t r;
    r.views.resize(3);
    const korvane::schemas::uuid_t id("11111111-2222-4333-8444-555555555555");
    // Two views share one id, so the lookups below must settle on index 1. The empty name returned
    // by get_view proves it is that view and not the later one called "second".
    r.views[1].id = id;
    r.views[2].id = id;
    r.views[2].name = "second";
    EXPECT_EQ(r.get_view_index(id), 1u);
    EXPECT_EQ(r.get_view(id).name, "");
    const korvane::schemas::uuid_t missing("99999999-2222-4333-8444-555555555555");
    EXPECT_EQ(thrown([&] { (void)r.get_view_index(missing); }),
              "view " + std::string(missing) + " not found");
    EXPECT_EQ(thrown([&] { (void)r.get_view(missing); }), "view " + std::string(missing) + " not found");

    r.video_streams.resize(2);
    r.video_streams[0].name = "CAM1";
    r.video_streams[1].name = "cam2";
    // Comparing addresses shows that the lookup returns a reference into the vector and not a
    // copy. Names match by exact case, so "cam1" does not find "CAM1".
    EXPECT_EQ(&r.get_video_stream("cam2"), &r.video_streams[1]);
    EXPECT_EQ(thrown([&] { (void)r.get_video_stream("cam1"); }), "stream cam1 not found");
}

TEST(LocalRecordingJson, ManifestAddsItsTwoKeysOnlyWhenSet) {
    const json document = korvane::test::load_fixture("local_recording.json");
    const auto local = document.get<local_recording_t>();
    ASSERT_EQ(local.tags_to_download.size(), 2u);
    // The title joins the text of each tag and then the recording's name with " | ".
    EXPECT_EQ(local.make_title(), "Goal | Save | Final");
    const json written = korvane::test::expect_stable_write<local_recording_t>(document);
    // These are the 20 keys of a plain recording plus the two that a local recording adds.
    EXPECT_EQ(written.size(), 22u);
    EXPECT_EQ(written["download_id"], "34343434-0000-4000-8000-000000000001");
    EXPECT_EQ(written["views"][0]["court"]["id"], nil_id);

    // A null download_id reads as unset, and with no tags either the output falls back to the 20
    // recording keys.
    local_recording_t plain =
        json::parse(R"({"name": "Final", "download_id": null})").get<local_recording_t>();
    EXPECT_TRUE(plain.tags_to_download.empty());
    EXPECT_FALSE(plain.download_id);
    EXPECT_EQ(plain.make_title(), "Final");
    EXPECT_EQ(json(plain).size(), 20u);

    recording_t other;
    other.name = "Other";
    local_recording_t assigned = local;
    // Assigning a plain recording replaces only the recording part; the tags and download id
    // copied from local stay in place.
    assigned = other;
    EXPECT_EQ(assigned.name, "Other");
    EXPECT_EQ(assigned.tags_to_download.size(), 2u);
    EXPECT_TRUE(assigned.download_id);
    const local_recording_t constructed(local);
    // The cast selects construction from a recording, which starts with no tags and no download
    // id. Without it this would be a full copy like the line before.
    const local_recording_t from_recording(static_cast<const recording_t&>(local));
    EXPECT_EQ(constructed.tags_to_download.size(), 2u);
    EXPECT_TRUE(from_recording.tags_to_download.empty());
    EXPECT_FALSE(from_recording.download_id);

    local_recording_t empty_texts;
    // Tags without text still get their separators, so two of them put two bars before the name.
    empty_texts.tags_to_download.resize(2);
    empty_texts.name = "N";
    EXPECT_EQ(empty_texts.make_title(), " |  | N");
}

TEST(RecordingUpdateJson, LeavesEmptyListsOut) {
    // The id is written even when the input lacks it, so each successful case expects this
    // fragment first. In the dump, keys come out sorted.
    const std::string id = R"("id":")" + nil_id + R"(")";
    // Each pair holds an input and either its expected output or its error text. An offset may be
    // given as text, "1.5" becoming 1.5, and an empty entry is filled with offset 0.0 and the nil
    // id.
    korvane::test::run_round_trips<recording_update_t>({
        {R"({})", "{" + id + "}"},
        {R"({"tracking_stream_offsets": [{"stream_id": ")" + nil_id + R"(", "offset_seconds": "1.5"}]})",
         "{" + id + R"(,"tracking_stream_offsets":[{"offset_seconds":1.5,"stream_id":")" + nil_id +
             R"("}]})"},
        {R"({"video_stream_offsets": [{}]})",
         "{" + id + R"(,"video_stream_offsets":[{"offset_seconds":0.0,"stream_id":")" + nil_id + R"("}]})"},
        {R"({"video_stream_offsets": [{"offset_seconds": "soon"}]})",
         "error deserializing 'video_stream_offsets': error deserializing 'offset_seconds': " + bad_cast},
    });
}

} // namespace
