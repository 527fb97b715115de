/*
 * Feeds SDP lines, base64 parameter sets and JSON documents to the SDP types and pins the
 * resulting fields, stored lines and error texts. Text enters through a medium's constructor or
 * consume, JSON through the nlohmann conversions. Both fill the same medium fields, from which the
 * extradata getters decode the codec parameter sets. The tables compare exact error texts through
 * thrown, so rewording a message in the parser means changing it here too. Several JSON tests
 * start from medium_json and alter one key of it.
 */
#include "videotools/my_rtsp/sdp.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace my_rtsp {
namespace {

using medium_t = sdp_t::medium_t;
using kind_t = medium_t::kind_t;

// Turns the outcome of a call into text, so that one EXPECT_EQ covers both success and failure.
// Something thrown that is not a std::exception passes through and fails the test by itself.
template <typename F> std::string thrown(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(SdpMedium, InterpretsEachKindOfLine) {
    struct case_t {
        std::string line;
        // The error text, or empty when the line is taken.
        std::string error;
        // Run only for lines that are taken. Failing rows leave it empty, and calling an empty
        // std::function throws, so a new row without an error text needs a check.
        std::function<void(const medium_t&)> check;
    };
    // Some rows differ by one detail. A tab separates words as a space does, but a doubled space
    // makes an extra empty word and so breaks the count of 4. Payload type 352 is 256 + 96 and
    // reads as 96. The kind is matched with its case here, so "Video" is refused.
    const std::vector<case_t> cases{
        {"m=video 0 RTP/AVP 96", "",
         [](const medium_t& m) {
             EXPECT_EQ(m.kind, kind_t::video);
             EXPECT_EQ(m.codec_id, 96);
         }},
        {"m=audio\t5004 RTP/AVP 97", "", [](const medium_t& m) { EXPECT_EQ(m.kind, kind_t::audio); }},
        {"m=application 0 RTP/AVP 107", "",
         [](const medium_t& m) { EXPECT_EQ(m.kind, kind_t::application); }},
        {"m=video 0 RTP/AVP 352", "", [](const medium_t& m) { EXPECT_EQ(m.codec_id, 96); }},
        {"m=video 0 RTP/AVP 96 97", "expected 4 word medium description", {}},
        {"m=video  0 RTP/AVP 96", "expected 4 word medium description", {}},
        {"m=text 0 RTP/AVP 98", "text is unsupported. Supported values are: audio,video,application", {}},
        {"m=Video 0 RTP/AVP 98", "Video is unsupported. Supported values are: audio,video,application", {}},
        {"m=video 0 RTP/SAVP 96", "expected RTP/AVP medium", {}},
        {"m=video 0 RTP/AVP x96",
         "bad lexical cast: source type value could not be interpreted as target",
         {}},
        {"a=rtpmap:97 MPEG4-GENERIC/48000/2", "",
         [](const medium_t& m) {
             EXPECT_EQ(m.codec_name, "MPEG4-GENERIC");
             EXPECT_EQ(m.timebase, 48000u);
             // The parts after the payload type are name, clock rate and channel count. The next
             // row has no third part and keeps the count of 1 that a new medium starts with.
             EXPECT_EQ(m.num_channels, 2u);
         }},
        {"a=rtpmap:96 H264/90000", "",
         [](const medium_t& m) {
             EXPECT_EQ(m.codec_name, "H264");
             EXPECT_EQ(m.timebase, 90000u);
             EXPECT_EQ(m.num_channels, 1u);
         }},
        {"a=rtpmap:96 H264", "could not find codec-name in rtpmap", {}},
        {"a=rtpmap: 96 H264/90000", "expected 2 word rtpmap", {}},
        {"a=rtpmap:96 H264/-1", "bad lexical cast: source type value could not be interpreted as target", {}},
        {"a=fmtp:96 packetization-mode=1; profile-level-id = "
         "42e01f;;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==;x",
         "",
         [](const medium_t& m) {
             // The text has five pieces between semicolons. The empty one and "x", which has no
             // equals sign, are dropped, which leaves three. Spaces around names and values are
             // trimmed.
             ASSERT_EQ(m.format_parameters.size(), 3u);
             EXPECT_EQ(m.format_parameters.at("packetization-mode"), "1");
             EXPECT_EQ(m.format_parameters.at("profile-level-id"), "42e01f");
             // Only the first equals sign splits a piece, so the base64 padding at the end stays
             // in the value.
             EXPECT_EQ(m.format_parameters.at("sprop-parameter-sets"), "Z0IAHpWoKA9k,aM48gA==");
         }},
        {"a=fmtp:96", "", [](const medium_t& m) { EXPECT_TRUE(m.format_parameters.empty()); }},
        {"a=control:trackID=1", "",
         [](const medium_t& m) {
             EXPECT_EQ(m.control_str, "trackID=1");
             // The index is the position of the control line among the stored lines, here the
             // first and only one.
             EXPECT_EQ(m.attributes.control_attribute_index, 0u);
         }},
        {"a=recvonly", "", [](const medium_t& m) { EXPECT_TRUE(m.codec_name.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every row gets a new medium, so the checks below can compare with its starting values.
        // The index 3 is no default and shows that consume leaves it alone, whether the line is
        // taken or refused.
        medium_t medium(3);
        EXPECT_EQ(thrown([&] { medium.consume(c.line); }), c.error.empty() ? "no error" : c.error);
        if (c.error.empty()) {
            // A line that is taken is stored word for word, including one such as "a=recvonly"
            // that sets none of the other fields checked.
            EXPECT_EQ(medium.attributes.lines, std::vector<std::string>{c.line});
            c.check(medium);
        } else {
            // A refused line must change nothing. The row with "x96" fails on its last word after
            // naming video, yet the kind is still audio, so fields may be set only once the whole
            // line has been read.
            EXPECT_TRUE(medium.attributes.lines.empty());
            EXPECT_EQ(medium.codec_id, 0);
            EXPECT_EQ(medium.kind, kind_t::audio);
        }
        EXPECT_EQ(medium.index, 3u);
    }
}

TEST(SdpMedium, FailingLineKeepsEarlierFieldsAndIsNotKept) {
    // The constructor cuts the text into lines and consumes them in order, which gives the later
    // failures something to spoil.
    medium_t medium(0, "m=video 0 RTP/AVP 96\na=rtpmap:96 H265/90000");
    EXPECT_THROW(medium.consume("m=video 0 RTP/SAVP 97"), std::runtime_error);
    // There is no slash after the name, so the line is refused and H265 must survive.
    EXPECT_THROW(medium.consume("a=rtpmap:97 H264"), std::runtime_error);
    medium.consume("a=fmtp:96 a=b");
    // A second fmtp line replaces the value of a name seen before: "a" goes from "b" to "c". In
    // "d=e==" the value keeps its trailing equals signs.
    medium.consume("a=fmtp:96 a=c; d=e==");
    EXPECT_EQ(medium.kind, kind_t::video);
    EXPECT_EQ(medium.codec_id, 96);
    EXPECT_EQ(medium.codec_name, "H265");
    EXPECT_EQ(medium.format_parameters.at("a"), "c");
    EXPECT_EQ(medium.format_parameters.at("d"), "e==");
    // Two lines from the constructor and two fmtp lines; the two that threw are not counted.
    EXPECT_EQ(medium.attributes.lines.size(), 4u);
}

TEST(SdpMedium, TextIsCutAtEveryLineEnd) {
    // Carriage return and line feed each end a line, so the pair leaves an empty line between the
    // two real ones. That empty line is stored as well and moves the control line to position 2.
    const medium_t medium(1, std::string_view("m=video 0 RTP/AVP 96\r\na=control:trackID=1"));
    EXPECT_EQ(medium.attributes.lines,
              (std::vector<std::string>{"m=video 0 RTP/AVP 96", "", "a=control:trackID=1"}));
    EXPECT_EQ(medium.attributes.control_attribute_index, 2u);
    EXPECT_EQ(medium.control_str, "trackID=1");
    EXPECT_EQ(medium.index, 1u);

    // A final line end leaves no empty line after it.
    const medium_t ended(0, std::string_view("m=audio 0 RTP/AVP 97\n"));
    EXPECT_EQ(ended.attributes.lines, std::vector<std::string>{"m=audio 0 RTP/AVP 97"});

    const medium_t bare(4);
    EXPECT_EQ(bare.num_channels, 1u);
    // Zero means that no rtpmap has given a clock rate yet. The relay's description parser refuses
    // a medium in that state.
    EXPECT_EQ(bare.timebase, 0u);
    EXPECT_FALSE(bare.attributes.control_attribute_index);
}

// NAL units as base64: SPS 0x67.., PPS 0x68.., SEI 0x06..
const std::string sps1 = "Z0IAHg=="; // 67 42 00 1e
const std::string sps2 = "Z2QAHw=="; // 67 64 00 1f
const std::string pps = "aM48gA==";  // 68 ce 3c 80
const std::string sei = "BgUB";      // 06 05 01

TEST(SdpMedium, TakesH264ParameterSetsSecondSpsWinning) {
    medium_t medium;
    // The list begins and ends with a comma and has a doubled one inside, and the empty pieces
    // these make are skipped. The SEI unit is neither kind of parameter set and is passed over.
    medium.consume("a=fmtp:96 sprop-parameter-sets=," + sps1 + "," + sei + ",," + sps2 + "," + pps + ",");
    // The low five bits of a NAL unit's first byte give its type: 0x67 gives 7, an SPS, and 0x68
    // gives 8, a PPS. Of the two SPS units the later one is kept.
    const auto extradata = medium.get_h264_extradata();
    EXPECT_EQ(extradata.sps, (std::vector<std::uint8_t>{0x67, 0x64, 0x00, 0x1f}));
    EXPECT_EQ(extradata.pps, (std::vector<std::uint8_t>{0x68, 0xce, 0x3c, 0x80}));

    // Without the parameter both sets stay unset, and asking for them is no error.
    const auto none = medium_t().get_h264_extradata();
    EXPECT_FALSE(none.sps);
    EXPECT_FALSE(none.pps);

    // Unpadded pieces decode as they are.
    medium_t unpadded;
    unpadded.consume("a=fmtp:96 sprop-parameter-sets=Z0IAHg,aM48gA");
    EXPECT_EQ(unpadded.get_h264_extradata().sps, (std::vector<std::uint8_t>{0x67, 0x42, 0x00, 0x1e}));

    medium_t broken;
    // The asterisk is not in the base64 alphabet. The line itself is still taken, because the
    // value is kept as text and decoded only when the extradata is asked for; the error appears
    // there.
    broken.consume("a=fmtp:96 sprop-parameter-sets=Z0I*Hg==");
    EXPECT_ANY_THROW(broken.get_h264_extradata());
}

TEST(SdpMedium, TakesH265ParameterSetsInOrder) {
    medium_t medium;
    // H265 has one parameter for each kind of set, so the name decides where a unit goes. Both SPS
    // units are kept in their order, unlike in the H264 case, where the later one wins.
    medium.consume("a=fmtp:96 sprop-vps=QAEM; sprop-sps=QgEB,QgEC; sprop-pps=RAHA");
    const auto extradata = medium.get_h265_extradata();
    using units = std::vector<std::vector<std::uint8_t>>;
    EXPECT_EQ(extradata.vps, (units{{0x40, 0x01, 0x0c}}));
    EXPECT_EQ(extradata.sps, (units{{0x42, 0x01, 0x01}, {0x42, 0x01, 0x02}}));
    EXPECT_EQ(extradata.pps, (units{{0x44, 0x01, 0xc0}}));
    const auto none = medium_t().get_h265_extradata();
    EXPECT_TRUE(none.vps.empty() && none.sps.empty() && none.pps.empty());
}

TEST(SdpMedium, Base64PacketsSplitAtRunsOfCommas) {
    using units = std::vector<std::vector<std::uint8_t>>;
    // Two commas in a row count as one separator, and the missing padding of "Qg" does no harm.
    EXPECT_EQ(base64_decode_packets("QQ==,,Qg"), (units{{'A'}, {'B'}}));
    // A comma at the start still leaves an empty first packet, and empty text gives one empty
    // packet rather than none. Callers that want only real units must skip the empty ones.
    EXPECT_EQ(base64_decode_packets(",QQ=="), (units{{}, {'A'}}));
    EXPECT_EQ(base64_decode_packets(""), (units{{}}));
}

// A complete medium document, built anew on each call so that a test can alter its copy freely.
nlohmann::json medium_json() {
    return nlohmann::json::parse(R"({
        "kind": "video", "codec_id": 96, "codec_name": "H264", "timebase": 90000, "num_channels": 1,
        "control_str": "trackID=0", "index": 2,
        "format_parameters": {"packetization-mode": "1", "sprop-parameter-sets": "Z0IAHg==,aM48gA=="},
        "attributes": {"control_attribute_index": 1, "lines": ["m=video 0 RTP/AVP 96", "a=control:trackID=0"]}
    })");
}

TEST(SdpJson, MediumReadsAndWritesAllNineKeys) {
    const auto document = medium_json();
    const auto medium = document.get<medium_t>();
    EXPECT_EQ(medium.kind, kind_t::video);
    EXPECT_EQ(medium.index, 2u);
    // Parameters read from JSON feed the same decoding as those taken from an fmtp line.
    EXPECT_EQ(medium.get_h264_extradata().pps, (std::vector<std::uint8_t>{0x68, 0xce, 0x3c, 0x80}));
    // Writing must give back the whole document, so a key that is added, dropped or renamed in
    // only one direction fails here.
    EXPECT_EQ(nlohmann::json(medium), document);

    auto upper = document;
    // The JSON reader ignores the case of the kind, while the "m=" line does not.
    upper["kind"] = "VIDEO";
    EXPECT_EQ(upper.get<medium_t>().kind, kind_t::video);

    auto without = document;
    // The attributes may be left out when reading, but they are written all the same, with a null
    // index and an empty list.
    without.erase("attributes");
    const auto bare = without.get<medium_t>();
    EXPECT_TRUE(bare.attributes.lines.empty());
    EXPECT_FALSE(bare.attributes.control_attribute_index);
    EXPECT_EQ(nlohmann::json(bare)["attributes"],
              nlohmann::json::parse(R"({"control_attribute_index": null, "lines": []})"));
}

TEST(SdpJson, MediumFailures) {
    struct case_t {
        const char* key;
        nlohmann::json value; // null: the key is removed
        std::string message;
    };
    // Type errors and missing keys carry the JSON library's own wording. The number 256 is refused
    // for codec_id, whereas the text of an "m=" line lets a larger number wrap. A braced pair that
    // starts with a string makes an object, so the row with "a" reaches the check of the values.
    const std::vector<case_t> cases{
        {"kind", "data", "Unkown enum: data"},
        {"kind", nullptr, "[json.exception.out_of_range.403] key 'kind' not found"},
        {"codec_name", 5, "[json.exception.type_error.302] type must be string, but is number"},
        {"codec_id", 256, "number 256 does not fit the target type"},
        {"timebase", "90000", "[json.exception.type_error.302] type must be number, but is string"},
        {"format_parameters", "x", "[json.exception.type_error.302] type must be object, but is string"},
        {"format_parameters", nlohmann::json{{"a", 1}},
         "[json.exception.type_error.302] type must be string, but is number"},
        {"index", nullptr, "[json.exception.out_of_range.403] key 'index' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto document = medium_json();
        // Null in the table stands for removal, so no row here tests a key that is present with a
        // null value.
        if (c.value.is_null())
            document.erase(c.key);
        else
            document[c.key] = c.value;
        EXPECT_EQ(thrown([&] { document.get<medium_t>(); }), c.message);
    }
}

TEST(SdpJson, ControlIndexAsNumberTextOrNull) {
    struct case_t {
        nlohmann::json value;
        std::optional<std::size_t> index;
        std::string error;
    };
    const std::vector<case_t> cases{
        {3, 3u, ""},
        {"3", 3u, ""},
        {nullptr, {}, ""},
        {"x",
         {},
         "error deserializing 'control_attribute_index': bad lexical cast: source type value could not be "
         "interpreted as target"},
        {-1, {}, "error deserializing 'control_attribute_index': number -1 does not fit the target type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The index is not held against the number of lines: 3 is taken beside a single line.
        const nlohmann::json document{{"control_attribute_index", c.value}, {"lines", {"a"}}};
        sdp_t::attributes_t attributes;
        EXPECT_EQ(thrown([&] { attributes = document.get<sdp_t::attributes_t>(); }),
                  c.error.empty() ? "no error" : c.error);
        // When the conversion throws, the assignment never happens, so the index is still unset,
        // as the failing rows expect.
        EXPECT_EQ(attributes.control_attribute_index, c.index);
    }
    // Absent keys leave the fields, null clears the lines.
    sdp_t::attributes_t kept{5u, {"x"}};
    // Called directly on a filled object, because get would start from a new one and hide what an
    // absent key leaves behind.
    from_json(nlohmann::json::object(), kept);
    EXPECT_EQ(kept.control_attribute_index, 5u);
    EXPECT_EQ(kept.lines, std::vector<std::string>{"x"});
    from_json(nlohmann::json{{"lines", nullptr}}, kept);
    EXPECT_TRUE(kept.lines.empty());
    // Errors inside the attributes are prefixed with the key that caused them, followed by the
    // underlying message.
    EXPECT_EQ(
        thrown([&] {
            from_json(nlohmann::json{{"lines", 3}}, kept);
        }),
        "error deserializing 'lines': [json.exception.type_error.302] type must be array, but is number");
}

TEST(Sdp, ControlStrKeepsOneGlobalLine) {
    sdp_t sdp;
    EXPECT_TRUE(sdp.control_str().empty());
    EXPECT_TRUE(sdp.media().empty());
    EXPECT_FALSE(sdp.global_attributes().control_attribute_index);
    sdp.set_control_str("rtsp://127.0.0.1/a");
    // The second call must replace the recorded line instead of adding another, so the list stays
    // at one line and the index at 0.
    sdp.set_control_str("rtsp://127.0.0.1/b");
    EXPECT_EQ(sdp.control_str(), "rtsp://127.0.0.1/b");
    EXPECT_EQ(sdp.global_attributes().lines, std::vector<std::string>{"a=control:rtsp://127.0.0.1/b"});
    EXPECT_EQ(sdp.global_attributes().control_attribute_index, 0u);
}

TEST(Sdp, ReadsTheRelaysDescription) {
    // Both media carry index 2 although they sit at positions 0 and 1. This conversion accepts
    // that; comparing index and position is left to parse_relay_description.
    nlohmann::json document{{"control_str", "*"}, {"media", {medium_json(), medium_json()}}};
    document["media"][1]["kind"] = "Audio";
    auto sdp = document.get<sdp_t>();
    EXPECT_EQ(sdp.control_str(), "*");
    ASSERT_EQ(sdp.media().size(), 2u);
    EXPECT_EQ(sdp.media()[1].kind, kind_t::audio);
    // Reading control_str also records it as a global line, with the same result as
    // set_control_str.
    EXPECT_EQ(sdp.global_attributes().lines, std::vector<std::string>{"a=control:*"});

    // Given global attributes replace the recorded control line.
    document["global_attributes"] = {{"control_attribute_index", "1"}, {"lines", {"v=0", "a=control:*"}}};
    sdp = document.get<sdp_t>();
    EXPECT_EQ(sdp.global_attributes().lines, (std::vector<std::string>{"v=0", "a=control:*"}));
    // The index was given as the text "1" and points at the second of the given lines.
    EXPECT_EQ(sdp.global_attributes().control_attribute_index, 1u);

    document["media"] = "x";
    // Unlike errors in the attributes, this one carries no key name in front.
    EXPECT_EQ(thrown([&] { document.get<sdp_t>(); }),
              "[json.exception.type_error.302] type must be array, but is string");
    // The media list is required, even though the global attributes may be absent.
    document.erase("media");
    EXPECT_EQ(thrown([&] { document.get<sdp_t>(); }),
              "[json.exception.out_of_range.403] key 'media' not found");
}

} // namespace
} // namespace my_rtsp
