/*
 * Covers reading sensor frames and their items from JSON with loose rules on key case and on
 * numbers sent as text, and the stricter form in which they are written back. A frame reads its
 * time and then its items, and each item takes its position from x, y and z or from a ptz triple.
 * The failure tables fix the exact message for each bad document. The key and value helpers are
 * also tested on their own.
 */
#include "schemas/json_icase.hpp"
#include "schemas/sensor_frame.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using korvane::test::bad_cast;
using korvane::test::thrown;

using nlohmann::json;
using namespace korvane::schemas;

TEST(SensorFrameJson, TimeAndItemKeysInEitherCase) {
    // Two spellings are accepted, the capitalised and the lower-case one; TIMESTAMP in the failure
    // table is refused.
    for (const char* document : {R"({"Timestamp": 40, "Items": [{"id": "a", "x": 1, "y": 2}]})",
                                 R"({"timestamp": 40.7, "items": [{"id": "a", "x": 1, "y": 2}]})"}) {
        const auto frame = json::parse(document).get<sensor_frame_t>();
        // The fraction is cut off, not rounded: 40.7 becomes 40.
        EXPECT_EQ(frame.timestamp.count(), 40) << document;
        ASSERT_EQ(frame.items.size(), 1u) << document;
        EXPECT_EQ(frame.items[0].id, "a");
        EXPECT_FALSE(frame.utc_milliseconds);
    }
    // The timestamp must be a real number, unlike many item values, which may be text. An absent
    // utc_milliseconds is fine, but a null one is an error. One bad item fails the whole frame.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"TIMESTAMP": 1, "items": []})", "key timestamp not found"},
        {R"({"timestamp": 1})", "key items not found"},
        {R"([])", "key timestamp not found"},
        {R"({"timestamp": "1", "items": []})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"timestamp": 1, "items": [], "utc_milliseconds": null})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"timestamp": 1, "items": [{"id": "a", "x": 1, "y": 2}, {"id": -3, "x": 0, "y": 0}]})",
         "invalid id encoding"},
    };
    for (const auto& [document, message] : failures) {
        EXPECT_EQ(thrown([&, &document = document] { (void)json::parse(document).get<sensor_frame_t>(); }),
                  message)
            << document;
    }
}

TEST(SensorFrameJson, ItemsFromArraysObjectsAndAppended) {
    sensor_frame_t frame;
    // Reading appends, so this item must still come first afterwards.
    frame.items.push_back(sensor_item_t{"old", {}, {}});
    json::parse(
        R"({"timestamp": 1, "items": {"b": {"id": "second", "x": 0, "y": 0}, "a": {"id": "first", "x": 0, "y": 0}},
                    "utc_milliseconds": 1700000000000})")
        .get_to(frame);
    ASSERT_EQ(frame.items.size(), 3u);
    // Items given as an object are read in sorted key order, "a" before "b", whatever their order
    // in the text. The keys are then dropped, and the id comes from inside each item.
    EXPECT_EQ(frame.items[0].id, "old");
    EXPECT_EQ(frame.items[1].id, "first");
    EXPECT_EQ(frame.items[2].id, "second");
    EXPECT_EQ(frame.utc_milliseconds, 1700000000000);

    // Null and an empty object both count as no items, while a missing key is an error.
    EXPECT_TRUE(json::parse(R"({"timestamp": 1, "items": null})").get<sensor_frame_t>().items.empty());
    EXPECT_TRUE(json::parse(R"({"timestamp": 1, "items": {}})").get<sensor_frame_t>().items.empty());

    const json written =
        json::parse(R"({"Timestamp": 5, "Items": [{"id": "a", "x": 1, "y": 2}]})").get<sensor_frame_t>();
    // Output keys are lower case. The flag is_ball and the height z appear with their defaults,
    // whereas unset optional values such as speed and utc_milliseconds are left out.
    EXPECT_EQ(written.dump(),
              R"({"items":[{"id":"a","is_ball":false,"x":1.0,"y":2.0,"z":0.0}],"timestamp":5})");
}

TEST(SensorItemJson, KeysInAnyCaseAndValuesAsText) {
    const auto item = json::parse(R"({"ID": "7", "TeamNr": "2", "X": "1.5", "Y": 2})").get<sensor_item_t>();
    // A textual id gets the team number appended, so "7" in team 2 becomes "7-2". The numeric id
    // 12 below stays "12" although it has a team too.
    EXPECT_EQ(item.id, "7-2");
    EXPECT_EQ(item.metadata.teamnr, 2);
    EXPECT_EQ(item.framedata.position, glm::vec3(1.5f, 2.0f, 0.0f));
    EXPECT_FALSE(item.metadata.is_ptz);

    EXPECT_EQ(json::parse(R"({"id": 12, "teamnr": 3, "x": 0, "y": 0})").get<sensor_item_t>().id, "12");

    const auto ball =
        json::parse(R"({"id": "b", "is_ball": "1", "speed": "", "x": 0, "y": 0, "Heartbeat": "71.5",
                                      "has_possession": false, "name": "Ann", "fatigue_index": 4.9})")
            .get<sensor_item_t>();
    // The text "1" reads as true, but the word "true" is rejected in the failure table.
    EXPECT_TRUE(ball.metadata.is_ball);
    // An empty text leaves the value unset instead of failing the conversion.
    EXPECT_FALSE(ball.framedata.speed);
    EXPECT_EQ(ball.framedata.heartbeat, 71.5f);
    EXPECT_EQ(ball.framedata.has_possession, false);
    EXPECT_EQ(ball.metadata.name, "Ann");
    // The integer field drops the fraction, so 4.9 becomes 4.
    EXPECT_EQ(ball.framedata.fatigue_index, 4);
}

TEST(SensorItemJson, PtzTripleWritesBackAlone) {
    // With a ptz triple x and y are not required. The triple fills the position, its elements may
    // be text, and writing gives it back in place of x, y and z.
    const auto item = json::parse(R"({"id": "p", "ptz": [10, -5, "2"]})").get<sensor_item_t>();
    EXPECT_TRUE(item.metadata.is_ptz);
    EXPECT_EQ(item.framedata.position, glm::vec3(10, -5, 2));
    EXPECT_EQ(json(item).dump(), R"({"id":"p","is_ball":false,"ptz":[10.0,-5.0,2.0]})");

    sensor_item_t full;
    full.id = "f";
    // Aggregate initialisation goes by member order: the last two values are is_ball and is_ptz,
    // as the output below confirms for the first.
    full.metadata = {"N", 3, "red", "blue", 1, true, false};
    full.framedata.position = {1, 2, 3};
    full.framedata.speed = 4.5f;
    full.framedata.is_pass_option = true;
    const json written = full;
    EXPECT_EQ(
        written.dump(),
        R"({"id":"f","is_ball":true,"is_pass_option":true,"name":"N","player_role":1,)"
        R"("primary_color":"red","secondary_color":"blue","speed":4.5,"teamnr":3,"x":1.0,"y":2.0,"z":3.0})");
    const auto back = written.get<sensor_item_t>();
    // The id was written as "f" without its team, and reading adds the team number, so writing and
    // reading back does not return the same id.
    EXPECT_EQ(back.id, "f-3");
}

TEST(SensorItemJson, FailuresAreTheLibrariesOwn) {
    // A missing id, x or y gives the message "pointer". The first case ends there as well, because
    // upper-case PTZ is not taken as a triple and x is then missing. An id may be text or a number
    // such as 12, but not negative, fractional or null. The team number 4294967296 is 2^32, one
    // more than 32 bits can hold.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"PTZ": [1, 2, 3], "id": "a"})", "pointer"},
        {R"({"x": 1, "y": 2})", "pointer"},
        {R"({"id": "a", "x": 1})", "pointer"},
        {R"({"id": -3, "x": 0, "y": 0})", "invalid id encoding"},
        {R"({"id": 1.5, "x": 0, "y": 0})", "invalid id encoding"},
        {R"({"id": null, "x": 0, "y": 0})", "invalid id encoding"},
        {R"({"id": "a", "x": "left", "y": 0})", bad_cast},
        {R"({"id": "a", "x": 0, "y": 0, "is_ball": "true"})", bad_cast},
        {R"({"id": "a", "x": 0, "y": 0, "name": 5})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"id": "a", "ptz": [1, 2]})", "[json.exception.out_of_range.401] array index 2 is out of range"},
        {R"({"id": "a", "ptz": 4})", "[json.exception.type_error.304] cannot use at() with number"},
        {R"({"id": "a", "teamnr": 4294967296, "x": 0, "y": 0})",
         "number 4294967296 does not fit the target type"},
        {R"([1])", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
    };
    for (const auto& [document, message] : failures) {
        EXPECT_EQ(thrown([&, &document = document] { (void)json::parse(document).get<sensor_item_t>(); }),
                  message)
            << document;
    }
}

TEST(JsonIcase, FindsTheFirstMatchInKeyOrder) {
    // Objects keep their keys in byte order, where capitals come before small letters, so "ID" is
    // visited first and wins the search for "iD".
    const json j = json::parse(R"({"ID": 1, "Id": 2, "id": 3})");
    EXPECT_EQ(*find_icase(j, "iD"), 1);
    // The whole key has to match; a prefix is not enough.
    EXPECT_EQ(find_icase(j, "i"), nullptr);
    EXPECT_EQ(find_icase(json(nullptr), "id"), nullptr);
    // This lookup is narrower than find_icase: it accepts the spelling asked for or its lower-case
    // form. "ITEMS" is therefore not found when "Items" is asked for, and the error names the
    // lower-case key.
    EXPECT_EQ(get_icase(j, "Id"), 2);
    EXPECT_EQ(get_icase(json::parse(R"({"items": 1})"), "Items"), 1);
    EXPECT_EQ(thrown([] { (void)get_icase(json::parse(R"({"ITEMS": 1})"), "Items"); }),
              "key items not found");
    EXPECT_EQ(get_handlestr<int>(json("-12")), -12);
    EXPECT_EQ(get_handlestr<bool>(json(true)), true);
    EXPECT_EQ(get_handlestr<std::string>(json("7")), "7");
    // The digits are valid, but the value does not fit an int, so the conversion fails just as it
    // does for non-numeric text.
    EXPECT_EQ(thrown([] { (void)get_handlestr<int>(json("99999999999")); }), bad_cast);
}

} // namespace
