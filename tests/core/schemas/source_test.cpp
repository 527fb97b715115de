/*
 * Checks how source documents are read: the defaults, the accepted spellings of flags and numbers,
 * the exact error for bad keys, and what survives when a document is read into an object that
 * already holds values. Static assertions also fix which type serves as the preview of a source, a
 * camera and a stream. Nothing is written back to JSON here, so the results are compared field by
 * field.
 */
#include "schemas/source.hpp"
#include "schemas/source_preview.hpp"
#include "schemas/stream.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace {

using korvane::test::thrown;
using korvane::test::type_302;

using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

// Only the source has a separate preview type; a camera and a stream are their own preview. A
// change here stops the build instead of failing a test.
static_assert(std::is_same_v<source_t::preview_t, source_preview_t>);
static_assert(std::is_same_v<camera_t::preview_t, camera_t>);
static_assert(std::is_same_v<stream_t::preview_t, stream_t>);

TEST(SourceJson, ReadsWithDefaults) {
    const auto empty = json::object().get<source_t>();
    EXPECT_EQ(std::string(empty.id), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(empty.is_reachable);
    EXPECT_FALSE(empty.port);
    EXPECT_FALSE(empty.password);
    EXPECT_FALSE(empty.preview_stream);
    EXPECT_EQ(empty.ntp_offset_millis, 0);

    // Mixes the accepted forms in one document: a flag as the text "1" and as a real boolean, a
    // negative offset, a null optional, and an empty object for the preview stream.
    const auto source = json::parse(R"({
        "name": "ptz1", "protocol": "onvif", "is_reachable": "1", "ip_address": "10.0.0.9", "use_ntp": true,
        "ntp_offset_millis": -12, "port": 554, "username": "admin", "password": null,
        "model": {"manufacturer": "M", "type": "T"},
        "courts": [{"name": "c1"}],
        "streams": [{"name": "s1", "rot90": "cw"}, {"name": "s2"}],
        "audio_streams": [{"name": "a", "path": "/a"}],
        "preview_stream": {},
        "cameras": [{"name": "c", "is_ptz": "1", "world_pos": {"x": 1, "y": 2, "z": 3}}]})")
                            .get<source_t>();
    EXPECT_TRUE(source.is_reachable);
    EXPECT_TRUE(source.use_ntp);
    EXPECT_EQ(source.ntp_offset_millis, -12);
    EXPECT_EQ(source.port, 554);
    EXPECT_EQ(source.model.type, "T");
    EXPECT_EQ(source.streams.size(), 2u);
    // The first stream sets a rotation and the second does not, so an empty value here shows that
    // nothing carries over between list elements.
    EXPECT_FALSE(source.streams[1].rot90);
    EXPECT_EQ(source.audio_streams[0].path, "/a");
    // An empty object still creates the preview stream, with its path left empty, whereas a
    // missing key leaves the optional without a value. ASSERT guards the dereference below.
    ASSERT_TRUE(source.preview_stream);
    EXPECT_FALSE(source.preview_stream->path);
    EXPECT_TRUE(source.cameras[0].is_ptz);
    EXPECT_EQ(source.cameras[0].world_pos, glm::vec3(1, 2, 3));

    const auto preview =
        json::parse(R"({"cameras": [{"name": "c", "is_ptz": "1"}], "model": null})").get<source_preview_t>();
    EXPECT_EQ(preview.cameras[0].name, "c");
    // A null model is read as a default one with empty texts, not reported as an error.
    EXPECT_EQ(preview.model.manufacturer, "");
}

TEST(SourceJson, KeyRules) {
    // The "t" in the port messages is what typeid gives for a 16-bit unsigned integer under GCC
    // and Clang. Its range ends at 65535, so 70000 and -1 are refused instead of wrapping around.
    // Numeric text such as "554" is refused too, although a flag accepts the text "1".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"port": "554"})",
         "error deserializing 'port' type t: " + type_302 + "type must be number, but is string"},
        {R"({"port": 70000})",
         "error deserializing 'port' type t: number 70000 does not fit the target type"},
        {R"({"port": -1})", "error deserializing 'port' type t: number -1 does not fit the target type"},
        {R"({"is_reachable": "yes"})", "error deserializing 'is_reachable': bad lexical cast: source type "
                                       "value could not be interpreted as target"},
        {R"({"is_reachable": null})",
         "error deserializing 'is_reachable': " + type_302 + "type must be boolean, but is null"},
        {R"({"ntp_offset_millis": "5"})", "error deserializing 'ntp_offset_millis' type " +
                                              type_name<std::int64_t>() + ": " + type_302 +
                                              "type must be number, but is string"},
        {R"({"preview_stream": {"id": "x"}})",
         "error deserializing 'preview_stream' type "
         "N7korvane7schemas13source_base_t16preview_stream_tE: error deserializing "
         "'id' type N7korvane7schemas6uuid_tE: invalid uuid: x"},
        {R"({"courts": [{"name": 1}]})", "error deserializing 'courts': error deserializing 'name' type " +
                                             type_name<std::string>() + ": " + type_302 +
                                             "type must be string, but is number"},
    };
    for (const auto& [document, message] : cases) {
        // The init-capture gives the lambda an ordinary variable to hold, because C++17 does not
        // allow a structured binding to be captured directly.
        EXPECT_EQ(thrown([&, &document = document] { (void)json::parse(document).get<source_t>(); }), message)
            << document;
    }

    // Reading into a filled object separates three cases: a null port clears the optional, a
    // missing cameras key keeps both cameras, and an empty array removes them.
    source_t s;
    s.port = 1;
    s.cameras.resize(2);
    json::parse(R"({"port": null})").get_to(s);
    EXPECT_FALSE(s.port);
    EXPECT_EQ(s.cameras.size(), 2u);
    json::parse(R"({"cameras": []})").get_to(s);
    EXPECT_TRUE(s.cameras.empty());
    s.name = "kept";
    // An array has no keys to read, so the call neither throws nor changes the name.
    json::parse(R"([1, 2])").get_to(s);
    EXPECT_EQ(s.name, "kept");
}

} // namespace
