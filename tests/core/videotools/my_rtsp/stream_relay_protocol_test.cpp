/*
 * Pins the text and byte formats used with a stream relay: the request target, the start request,
 * the reply that names a queue, the records that carry packets and the JSON description. The tests
 * hand built input straight to the conversion functions, so no connection is involved. Positions
 * tie the parts together: a start request names media by their place in the description, and the
 * description parser insists that each medium's index agrees with that place.
 */
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

#include "support/rtp_packets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kind_t = my_rtsp::sdp_t::medium_t::kind_t;
using reply_kind_t = my_rtsp::relay_ipc_reply_t::kind_t;

my_rtsp::sdp_t::medium_t medium_of(kind_t kind) {
    // Every kind but video gets the audio codec name. The kind is set afterwards, so it holds
    // whatever make_medium chose.
    auto medium = korvane::test::make_medium(kind == kind_t::video ? "H264" : "MPEG4-GENERIC");
    medium.kind = kind;
    return medium;
}

TEST(StreamRelayProtocol, RequestTargetJoinsTheSegments) {
    const korvane::url_t::path_t base{"api"};
    EXPECT_EQ(my_rtsp::relay_request_target(base / "rtsp" / "cameras" / "cam1"), "/api/rtsp/cameras/cam1");
    // A slash inside an appended piece is kept as a separator and not escaped, and the target
    // starts with a slash even when the base path is empty.
    EXPECT_EQ(my_rtsp::relay_request_target(korvane::url_t::path_t{} / "rtsp/cameras" / "left/wide"),
              "/rtsp/cameras/left/wide");
    EXPECT_EQ(my_rtsp::relay_request_target({}), "/");
}

TEST(StreamRelayProtocol, StartListsTheWantedMediaInOrder) {
    const auto three = korvane::test::make_description(
        {medium_of(kind_t::audio), medium_of(kind_t::video), medium_of(kind_t::audio)});
    struct case_t {
        // A reference, so the descriptions must be named variables that outlive the table; a
        // temporary in a row would dangle.
        const my_rtsp::sdp_t& description;
        std::optional<kind_t> wanted;
        std::string request;
    };
    const auto none = korvane::test::make_description({});
    // The numbers are positions in the full description and are not counted anew after filtering,
    // so audio gives 0 and 2. When nothing matches, the bare word remains, without a trailing
    // space.
    const std::vector<case_t> cases = {
        {three, std::nullopt, "start 0 1 2"}, {three, kind_t::video, "start 1"},
        {three, kind_t::audio, "start 0 2"},  {three, kind_t::application, "start"},
        {none, std::nullopt, "start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(my_rtsp::relay_start_request(c.description, c.wanted), c.request);
}

TEST(StreamRelayProtocol, IpcRepliesAreDeniedAcceptedOrInvalid) {
    struct case_t {
        std::string reply;
        reply_kind_t kind;
        std::string queue;
    };
    // The reply must match as a whole: case counts, exactly one space stands before the name, and
    // nothing may follow it. A name may have up to 255 characters, and those with a slash are
    // refused.
    const std::vector<case_t> cases = {
        {"denied", reply_kind_t::denied, ""},
        {"accepted q1", reply_kind_t::accepted, "q1"},
        {"accepted relay.cam-1_x", reply_kind_t::accepted, "relay.cam-1_x"},
        {"accepted " + std::string(255, 'q'), reply_kind_t::accepted, std::string(255, 'q')},
        {"accepted " + std::string(256, 'q'), reply_kind_t::invalid, ""},
        {"accepted", reply_kind_t::invalid, ""},
        {"accepted ", reply_kind_t::invalid, ""},
        {"accepted q1 q2", reply_kind_t::invalid, ""},
        {"accepted  q1", reply_kind_t::invalid, ""},
        {"accepted q1 ", reply_kind_t::invalid, ""},
        {"accepted ../q1", reply_kind_t::invalid, ""},
        {"accepted /q1", reply_kind_t::invalid, ""},
        {"ok q1", reply_kind_t::invalid, ""},
        {"Denied", reply_kind_t::invalid, ""},
        {"denied ", reply_kind_t::invalid, ""},
        {"", reply_kind_t::invalid, ""},
    };
    for (const auto& c : cases) {
        const auto reply = my_rtsp::parse_relay_ipc_reply(c.reply);
        EXPECT_EQ(reply.kind, c.kind) << "'" << c.reply << "'";
        // The name is filled only for an accepted reply, so part of an invalid one never shows up
        // as a queue.
        EXPECT_EQ(reply.queue_name, c.queue) << "'" << c.reply << "'";
    }
}

TEST(StreamRelayProtocol, RecordsSplitIntoStreamByteAndPacket) {
    const std::vector<std::uint8_t> three{4, 0x80, 200};
    const auto record = my_rtsp::split_relay_record({three.data(), three.size()});
    EXPECT_EQ(record.stream_index, 4u);
    // The packet points into the caller's bytes and is no copy, so the buffer must outlive the
    // record.
    EXPECT_EQ(record.packet.data, three.data() + 1);
    EXPECT_EQ(record.packet.size, 2u);
    // The third byte decides, whatever the stream byte says.
    EXPECT_TRUE(my_rtsp::is_sender_report(record));
    // In RTCP, type 200 is a sender report and 201 a receiver report. Here 200 is only the stream
    // number, and the type byte is 96.
    const std::vector<std::uint8_t> rtp{200, 0x80, 96};
    EXPECT_FALSE(my_rtsp::is_sender_report(my_rtsp::split_relay_record({rtp.data(), rtp.size()})));
    const std::vector<std::uint8_t> receiver_report{0, 0x80, 201};
    EXPECT_FALSE(my_rtsp::is_sender_report(my_rtsp::split_relay_record({receiver_report.data(), 3})));

    // Three bytes are the least a record may have: the stream number and two bytes of packet, the
    // second of which is_sender_report looks at.
    for (std::size_t size : {0u, 1u, 2u}) {
        try {
            my_rtsp::split_relay_record({three.data(), size});
            // Without this line a call that does not throw would pass unnoticed.
            ADD_FAILURE() << size;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "too short");
        }
    }
}

TEST(StreamRelayProtocol, DescriptionsAreOneJsonValueWithMediaAtTheirPositions) {
    auto json =
        nlohmann::json{{"control_str", "*"}, {"media", {medium_of(kind_t::video), medium_of(kind_t::audio)}}};
    json["media"][1]["index"] = 1;
    const auto text = json.dump();

    // Blanks before the value are skipped, and whatever follows the first complete JSON value is
    // ignored.
    const auto description = my_rtsp::parse_relay_description(" \r\n" + text + "\n  trailing words");
    ASSERT_EQ(description.media().size(), 2u);
    EXPECT_EQ(description.media()[1].kind, kind_t::audio);

    // Each copy breaks one rule: an index of 2 at position 1, a clock rate of 0, and a missing
    // media list. All three are well-formed JSON, so the refusal comes from checking the content.
    auto shifted = json;
    shifted["media"][1]["index"] = 2;
    auto no_clock = json;
    no_clock["media"][0]["timebase"] = 0;
    auto no_media = json;
    no_media.erase("media");
    for (const std::string& bad : {std::string("not json"), std::string(""), std::string("   "),
                                   shifted.dump(), no_clock.dump(), no_media.dump(), std::string("[]")})
        EXPECT_ANY_THROW(my_rtsp::parse_relay_description(bad)) << bad;
}

} // namespace
