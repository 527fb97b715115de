/*
 * Checks the JSON form of two tag records that treat empty optionals differently: tag_t writes
 * them as null, new_tag_t leaves their keys out. Both tests give run_round_trips a document and
 * either the exact text to be written back or the exact error message. The expected strings are
 * joined from fragments that follow the alphabetical key order of the output.
 */
#include "schemas/new_tag.hpp"
#include "schemas/tag.hpp"

#include "support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using korvane::test::run_round_trips;
using korvane::test::thrown;
using korvane::test::type_name;
using nlohmann::json;
using namespace korvane::schemas;

const std::string tag_id = "0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string id2 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

TEST(TagJson, WritesEveryKey) {
    // The end of the written object. The keys code and duration sort before id, so each case puts
    // them in front of this fragment.
    const std::string rest =
        R"("id":")" + tag_id + R"(","session_id":"s","text":"Goal","timestamp_utc":"t","view_id":"v"})";
    // Left without a closing brace so that the cases can append further keys.
    const std::string head = R"({"id": ")" + tag_id +
                             R"(", "session_id": "s", "text": "Goal", "timestamp_utc": "t", "view_id": "v")";
    // A duration of 12.5 may come as a number or as text and is written as a number either way. An
    // empty code object is still a code, with empty text, whereas null means none. The view id is
    // plain text here, so "not-a-uuid" passes through unchanged.
    run_round_trips<tag_t>({
        {head + R"(, "duration": "12.5"})", R"({"code":null,"duration":12.5,)" + rest},
        {head + R"(, "duration": 12.5, "code": {"text": "Corner"}})",
         R"({"code":{"text":"Corner"},"duration":12.5,)" + rest},
        {head + R"(, "duration": null, "code": null})", R"({"code":null,"duration":null,)" + rest},
        {head + R"(, "code": {}})", R"({"code":{"text":""},"duration":null,)" + rest},
        {R"({"view_id": "not-a-uuid"})",
         R"({"code":null,"duration":null,"id":"00000000-0000-0000-0000-000000000000",)"
         R"("session_id":"","text":"","timestamp_utc":"","view_id":"not-a-uuid"})"},
        {R"({"duration": "long"})", "error deserializing 'duration': bad lexical cast: source type value "
                                    "could not be interpreted as target"},
        {R"({"code": {"text": 5}})",
         "error deserializing 'code' type N7korvane7schemas5tag_t6code_tE: error deserializing 'text' type " +
             type_name<std::string>() +
             ": [json.exception.type_error.302] type must be string, but is number"},
    });
}

TEST(NewTagJson, LeavesEmptyOptionalsOut) {
    const std::string base = R"("id":")" + tag_id + R"(","timestamp_utc":"t")";
    // Since recording_id sorts between the two keys of base, that case cuts base at its first
    // comma, keeping only the id, and adds the timestamp again. The key created_by sorts before id
    // and goes in front of the whole of base. A null view_id disappears from the output.
    run_round_trips<new_tag_t>({
        {R"({"id": ")" + tag_id + R"(", "timestamp_utc": "t"})", "{" + base + "}"},
        {R"({"id": ")" + tag_id + R"(", "timestamp_utc": "t", "recording_id": ")" + id2 + R"("})",
         "{" + base.substr(0, base.find(",")) + R"(,"recording_id":")" + id2 + R"(","timestamp_utc":"t"})"},
        {R"({"id": ")" + tag_id + R"(", "timestamp_utc": "t", "view_id": null, "created_by": ")" + id2 +
             R"("})",
         R"({"created_by":")" + id2 + "\"," + base + "}"},
        {R"({"created_by": "me"})", "error deserializing 'created_by' type " +
                                        type_name<korvane::schemas::uuid_t>() + ": invalid uuid: me"},
    });
}

} // namespace
