/*
 * Checks reading and writing of stream and audio stream records, and reading of cameras. Most
 * cases go through run_round_trips, which reads a document into a fresh record, writes it back and
 * compares either the JSON text or the exception message with the expected string. Because a fresh
 * record hides the difference between cleared and untouched fields, the rotation and camera tests
 * fill the target first and use get_to.
 */
#include "schemas/audio_stream_base.hpp"
#include "schemas/camera.hpp"
#include "schemas/stream.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using korvane::test::bad_cast;
using korvane::test::run_round_trips;
using korvane::test::thrown;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

const char* stream_id = "0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

// Carries its own quotation marks, so it is spliced in directly after "id": as a complete JSON
// value.
const std::string quoted_nil_id = R"("00000000-0000-0000-0000-000000000000")";

TEST(StreamJson, ReadsAndWritesItsKeys) {
    // Taken from typeid so that the error case below matches what the library puts in its message;
    // the literal at the end of the test pins the same name.
    const std::string rot = type_name<stream_base_t::rot90_t>();
    // Rotation names are read without regard to case and written in lower case: "CW" becomes "cw"
    // and "Full_180" becomes "full_180", while "90" is not a name and fails. A null is_ptz reads
    // as false, and the text "0" or "1" works as a flag but "true" does not. An array instead of
    // an object gives a record with the defaults.
    run_round_trips<stream_base_t>({
        {R"({"id": ")" + std::string(stream_id) + R"("})",
         R"({"friendly_name":"","hflip":false,"id":")" + std::string(stream_id) +
             R"(","is_ptz":false,"name":"","path":null,"rot90":null})"},
        {R"({"rot90": "CW", "is_ptz": "1", "hflip": true, "path": "/a", "name": "cam1", "friendly_name": "Cam"})",
         R"({"friendly_name":"Cam","hflip":true,"id":)" + quoted_nil_id +
             R"(,"is_ptz":true,"name":"cam1","path":"/a","rot90":"cw"})"},
        {R"({"rot90": "Full_180", "is_ptz": null, "hflip": "0"})",
         R"({"friendly_name":"","hflip":false,"id":)" + quoted_nil_id +
             R"(,"is_ptz":false,"name":"","path":null,"rot90":"full_180"})"},
        {R"({"rot90": "90"})", "error deserializing 'rot90' type " + rot + ": Unkown enum: 90"},
        {R"({"is_ptz": "true"})", "error deserializing 'is_ptz': " + bad_cast},
        {R"({"id": "nope"})",
         "error deserializing 'id' type " + type_name<korvane::schemas::uuid_t>() + ": invalid uuid: nope"},
        {R"([1, 2])", R"({"friendly_name":"","hflip":false,"id":)" + quoted_nil_id +
                          R"(,"is_ptz":false,"name":"","path":null,"rot90":null})"},
    });
    // This is the mangled form used by GCC and Clang, so the test holds only on compilers that
    // follow that naming scheme.
    EXPECT_EQ(rot, "N7korvane7schemas13stream_base_t7rot90_tE");
}

TEST(StreamJson, DerivedKeysMergeOverTheBase) {
    // The derived record writes its two keys together with the seven of the base, sorted into one
    // object. A missing source_id is written as null because it is optional, whereas a missing id
    // becomes the nil id. A bad list element is reported under the key and the type of the whole
    // list, without its position.
    run_round_trips<stream_t>({
        {R"({"source_id": ")" + std::string(stream_id) + R"("})",
         R"({"concatenated_streams":null,"friendly_name":"","hflip":false,"id":)" + quoted_nil_id +
             R"(,"is_ptz":false,"name":"","path":null,"rot90":null,"source_id":")" + stream_id + R"("})"},
        {R"({"concatenated_streams": ["a", "b"], "rot90": "ccw"})",
         R"({"concatenated_streams":["a","b"],"friendly_name":"","hflip":false,"id":)" + quoted_nil_id +
             R"(,"is_ptz":false,"name":"","path":null,"rot90":"ccw","source_id":null})"},
        {R"({"source_id": "x"})", "error deserializing 'source_id' type " +
                                      type_name<korvane::schemas::uuid_t>() + ": invalid uuid: x"},
        {R"({"concatenated_streams": [1]})",
         "error deserializing 'concatenated_streams' type " + type_name<std::vector<std::string>>() +
             ": [json.exception.type_error.302] type must be string, but is number"},
    });
}

TEST(StreamJson, RotationReadsNullAsEmpty) {
    stream_base_t s;
    // Set beforehand, so that an empty rotation afterwards proves that null clears it.
    s.rot90 = stream_base_t::rot90_t::ccw;
    json::parse(R"({"rot90": null})").get_to(s);
    EXPECT_FALSE(s.rot90);
}

TEST(AudioStreamJson, WritesItsThreeKeys) {
    // The unknown key "extra" is ignored and does not reappear in the output. The friendly name
    // may be missing, which gives empty text, but it may not be null.
    run_round_trips<audio_stream_base_t>({
        {R"({"name": "mic", "extra": 1})",
         R"({"friendly_name":"","id":)" + quoted_nil_id + R"(,"name":"mic"})"},
        {R"({"friendly_name": null})",
         "error deserializing 'friendly_name' type " + type_name<std::string>() +
             ": [json.exception.type_error.302] type must be string, but is null"},
    });
}

TEST(CameraJson, ReadsFlagAndWorldPosition) {
    struct camera_case {
        const char* document;
        // Nothing here means that the read must clear the position; the kept value means that it
        // must leave it alone.
        std::optional<glm::vec3> expected;
        std::string error;
    };
    // Differs from the coordinates in the documents below, so an untouched position can't be
    // mistaken for one that was read.
    const glm::vec3 kept{9, 9, 9};
    // A position needs all three coordinates: a missing or null z clears it, as does null or an
    // array in place of the object. Without the key the old position stays. A coordinate may be
    // numeric text, so "2.5" gives 2.5, but "left" throws. In the last case x is readable and y is
    // not, and the old position must survive whole, not with a new x.
    const std::vector<camera_case> cases = {
        {R"({"world_pos": {"x": 1, "y": "2.5", "z": 0}})", glm::vec3{1, 2.5f, 0}, ""},
        {R"({"world_pos": {"x": 1, "y": 2}})", std::nullopt, ""},
        {R"({"world_pos": {"x": 1, "y": 2, "z": null}})", std::nullopt, ""},
        {R"({"world_pos": null})", std::nullopt, ""},
        {R"({"world_pos": [1, 2, 3]})", std::nullopt, ""},
        {R"({})", kept, ""},
        {R"({"world_pos": {"x": "left", "y": 2, "z": 0}})", kept, "error deserializing 'x': " + bad_cast},
        {R"({"world_pos": {"x": 1, "y": [2], "z": 0}})", kept,
         "error deserializing 'y': [json.exception.type_error.302] type must be number, but is array"},
    };
    for (const auto& c : cases) {
        camera_t camera;
        camera.world_pos = kept;
        EXPECT_EQ(thrown([&] { json::parse(c.document).get_to(camera); }),
                  c.error.empty() ? "no error" : c.error)
            << c.document;
        // Compared after failing reads as well, which is what shows that an error leaves the
        // position unchanged.
        EXPECT_EQ(camera.world_pos, c.expected) << c.document;
    }

    const auto camera = json::parse(R"({"id": ")" + std::string(stream_id) +
                                    R"(", "name": "c", "friendly_name": "C", "is_ptz": "1"})")
                            .get<camera_t>();
    EXPECT_EQ(std::string(camera.id), stream_id);
    EXPECT_EQ(camera.name, "c");
    EXPECT_EQ(camera.friendly_name, "C");
    EXPECT_TRUE(camera.is_ptz);
    // A bare JSON string is treated like an empty object and yields a default camera.
    EXPECT_FALSE(json("x").get<camera_t>().is_ptz);
}

} // namespace
