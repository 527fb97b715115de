// The service's envelope as the site API client reads it.

#include "app/Classes/Envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Envelope::Payload;

// Feeds response bodies through the envelope reader from a table and checks two results for each:
// whether a payload is delivered, and which line is reported. A payload needs valid JSON with an
// object at the top, a status of exactly SUCCESS, and a json member of the kind the caller
// expects. Parse, top-level and status failures carry a line, while a missing or mismatched json
// member gives neither payload nor line.
TEST(Envelope, DeliversOnlyASuccessfulPayloadOfTheExpectedKind) {
    struct case_t {
        const char* name;
        std::string body;
        // The kind the caller asks for, not the kind the body holds; the mismatch rows set the two
        // apart.
        Payload expected;
        bool delivers;
        std::string line; // the start of the printed line; empty: none
    };
    // The row with an array at the top level expects an array and still fails, because the
    // expected kind applies to the json member and not to the envelope around it.
    const std::vector<case_t> cases{
        {"object", R"({"_meta": {"status": "SUCCESS"}, "json": {"a": 1}})", Payload::Object, true, ""},
        {"array of objects", R"({"_meta": {"status": "SUCCESS"}, "json": [{"a": 1}, {}]})", Payload::Array,
         true, ""},
        {"array expected, object sent", R"({"_meta": {"status": "SUCCESS"}, "json": {"a": 1}})",
         Payload::Array, false, ""},
        {"object expected, array sent", R"({"_meta": {"status": "SUCCESS"}, "json": [{"a": 1}]})",
         Payload::Object, false, ""},
        {"array with a non-object", R"({"_meta": {"status": "SUCCESS"}, "json": [{"a": 1}, 2]})",
         Payload::Array, false, ""},
        {"no json member", R"({"_meta": {"status": "SUCCESS"}})", Payload::Object, false, ""},
        {"status in lower case", R"({"_meta": {"status": "success"}, "json": {}})", Payload::Object, false,
         R"(API returned non-success status: {"status":"success"})"},
        {"status not text", R"({"_meta": {"status": 1}, "json": {}})", Payload::Object, false,
         "API returned non-success status: "},
        {"_meta not an object", R"({"_meta": "SUCCESS", "json": {}})", Payload::Object, false,
         R"(API returned non-success status: "SUCCESS")"},
        {"no _meta", R"({"json": {}})", Payload::Object, false, "API returned non-success status: nil"},
        {"top level an array", R"([{"_meta": {"status": "SUCCESS"}}])", Payload::Array, false,
         "Top-level JSON is not a dictionary."},
        {"not JSON", R"({"_meta": )", Payload::Object, false, "JSON parsing error: "},
        {"empty body", "", Payload::Object, false, "JSON parsing error: "},
    };
    for (const auto& c : cases) {
        auto reading = Envelope::read(QByteArray::fromStdString(c.body), c.expected);
        EXPECT_EQ(reading.payload.has_value(), c.delivers) << c.name;
        // Empty needs its own check: every string starts with the empty string, so startsWith
        // would let an unexpected line pass.
        if (c.line.empty())
            EXPECT_TRUE(reading.line.isEmpty()) << c.name << ": " << reading.line.toStdString();
        else
            EXPECT_TRUE(reading.line.startsWith(QString::fromStdString(c.line)))
                << c.name << ": " << reading.line.toStdString();
    }
}

} // namespace
