// The relay protocol's texts: requests with members in order, stamped data, and what replies
// mean to a producer.

#include "networking/sync/sensor_data_relay.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

namespace relay = korvane::sensor_data_relay;
// The expected request texts below spell this identifier out again, so a change here must be
// repeated in them.
const korvane::schemas::uuid_t session("5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01");

// The texts are compared byte for byte, so the order of the members and the absence of spaces
// count, not only the values. A missing producer id is written as null rather than left out.
TEST(SensorDataRelay, RequestsListTheirMembersInAscendingOrder) {
    EXPECT_EQ(relay::request_text(
                  relay::producer_request(session, "joy", "joystick_track", true, std::nullopt, false)),
              R"({"append_only":true,"producer_id":null,"resampling":null,"role":"producer",)"
              R"("schema":"joystick_track","session_id":"5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01",)"
              R"("steal_producer":false,"stream_name":"joy","write_to_disk":true})");
    // The last argument is the steal flag and the one before the producer id is the append flag.
    // The disk flag is no argument: it comes out true for both producer requests here and false
    // for the consumer's.
    EXPECT_EQ(relay::request_text(relay::producer_request(session, "joy", "s", false, "me", true)),
              R"({"append_only":false,"producer_id":"me","resampling":null,"role":"producer",)"
              R"("schema":"s","session_id":"5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01",)"
              R"("steal_producer":true,"stream_name":"joy","write_to_disk":true})");
    // A consumer gives just its session and stream, yet the same nine members are sent, with an
    // empty schema and null or false for the rest.
    EXPECT_EQ(relay::request_text(relay::consumer_request(session, "tracking")),
              R"({"append_only":false,"producer_id":null,"resampling":null,"role":"consumer",)"
              R"("schema":"","session_id":"5e7c1e8a-0d7b-4d6f-8a30-8c3e2b1f0a01",)"
              R"("steal_producer":false,"stream_name":"tracking","write_to_disk":false})");
}

TEST(SensorDataRelay, DataCarriesTheSendersTimeReplacingAGivenOne) {
    EXPECT_EQ(relay::data_text(nlohmann::json{{"x", 1}}, 1700000000123),
              R"({"utc_milliseconds_sender":1700000000123,"x":1})");
    // A sender time already in the data is replaced even though it has another type: the text
    // "old" becomes the number 5, and the member appears once.
    EXPECT_EQ(relay::data_text(nlohmann::json{{"utc_milliseconds_sender", "old"}}, 5),
              R"({"utc_milliseconds_sender":5})");
    // The time is added as a member, which needs a JSON object, so an array or a bare number is
    // refused.
    EXPECT_THROW(relay::data_text(nlohmann::json::array({1}), 5), std::invalid_argument);
    EXPECT_THROW(relay::data_text(nlohmann::json(3), 5), std::invalid_argument);
    EXPECT_EQ(relay::shutdown_text(), R"({"shutdown":true})");
    auto now = relay::utc_milliseconds_now();
    // The bound is a moment in 2020 counted in milliseconds. A clock that returned seconds would
    // give about 1.7 billion and fail.
    EXPECT_GT(now, 1600000000000);
}

TEST(SensorDataRelay, RepliesAnswerOrNameTheHolder) {
    const std::string holder = "0b9b7a3e-5c1d-4f43-9a51-2f0c6a8d7e11";
    struct case_t {
        std::string text;
        bool answered;
        std::optional<std::string> rejecting;
    };
    // A "success" member answers whatever its value, even false or null. A "concurrent producer"
    // error with an id also answers and names the holder, and it outranks a "success" beside it.
    // Without an id the error counts for nothing, so the answer then depends on "success" alone.
    std::vector<case_t> cases{
        {R"({"success": true})", true, std::nullopt},
        {R"({"success": false})", true, std::nullopt},
        {R"({"success": null, "other": 1})", true, std::nullopt},
        {R"({"error": "concurrent producer", "id": ")" + holder + R"("})", true, holder},
        {R"({"error": "concurrent producer", "id": ")" + holder + R"(", "success": true})", true, holder},
        // The relay names holders by their producer ids, which are no identifiers.
        {R"({"error": "concurrent producer", "id": "run:user"})", true, "run:user"},
        {R"({"error": "concurrent producer", "id": ""})", true, ""},
        {R"({"error": "concurrent producer"})", false, std::nullopt},
        {R"({"error": "concurrent producer", "success": 1})", true, std::nullopt},
        {R"({"error": "other", "id": ")" + holder + R"("})", false, std::nullopt},
        {R"({"error": "other", "success": true})", true, std::nullopt},
        {R"({"hello": 1})", false, std::nullopt},
        {R"([{"success": true}])", false, std::nullopt},
        {R"("success")", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = relay::read_reply(c.text);
        EXPECT_EQ(reply.answered, c.answered) << c.text;
        // This has to be an ASSERT, because the dereference below needs both optionals to hold a
        // value.
        ASSERT_EQ(reply.rejecting_producer_id.has_value(), c.rejecting.has_value()) << c.text;
        if (c.rejecting) {
            EXPECT_EQ(*reply.rejecting_producer_id, *c.rejecting);
        }
    }
    // Broken JSON, or an "error" or "id" that is not a string, throws. That differs from a
    // well-formed text such as {"hello": 1}, which is read as not yet answered.
    for (std::string bad : {"", "{", R"({"error": 3})", R"({"error": "concurrent producer", "id": 7})",
                            R"({"error": "concurrent producer", "id": null})"})
        EXPECT_ANY_THROW(relay::read_reply(bad)) << bad;
}

TEST(SensorDataRelay, ConsumerValuesAreReadAsTheirType) {
    // One text is no JSON at all, while the others are valid JSON but not objects. The type of the
    // exception is left open.
    EXPECT_ANY_THROW(relay::read_value<korvane::schemas::sensor_frame_t>("not json"));
    EXPECT_ANY_THROW(relay::read_value<korvane::schemas::sensor_frame_t>("[1]"));
    EXPECT_ANY_THROW(relay::read_value<korvane::schemas::color_calibration_t>("17"));
}

} // namespace
