// Streams of one second made by ffmpeg from synthetic sources, sent by ffmpeg's RTP muxer and by
// GStreamer's payloaders to loopback, read back through the session description and the packet
// parsers, and reassembled into frames by a consumer.
#include "videotools/my_rtsp/rtcp_report.hpp"
#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/rtp_time_tracker.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"
#include "videotools/my_rtsp/sdp.hpp"

#include "support/rtp_capture.hpp"
#include "support/rtp_groups.hpp"
#include "support/scratch_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace my_rtsp {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using units_t = std::vector<bytes_t>;
using korvane::test::shell_output;

enum class peer_codec_t { h264, h265, aac };

// One second at 25 frames per second with a key frame at the start. Without B-frames the decoding
// order is the display order, so packet k of the file is also picture k, which the later
// comparisons by index depend on.
const char* video_source =
    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -pix_fmt yuv420p -g 25 -bf 0";

// Encodes a fresh source into the scratch directory and returns its path, which is valid only
// while that directory exists. The path goes into a shell command in single quotes, so it must not
// contain one itself.
std::string make_source(const korvane::test::scratch_dir_t& dir, peer_codec_t codec) {
    std::string file;
    std::string arguments;
    switch (codec) {
    case peer_codec_t::h264:
        file = (dir / "source.mkv").string();
        arguments = std::string(video_source) + " -c:v libx264";
        break;
    case peer_codec_t::h265:
        file = (dir / "source.mkv").string();
        arguments = std::string(video_source) + " -c:v libx265 -x265-params log-level=error";
        break;
    case peer_codec_t::aac:
        file = (dir / "source.m4a").string();
        arguments = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac";
        break;
    }
    shell_output("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + file + "'");
    return file;
}

// The hexadecimal bytes of ffprobe's dump ("00000000: 1190 56e5 00     ..V..").
bytes_t parse_hex_dump(const std::string& dump) {
    bytes_t bytes;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines in the dump are too short to hold the offset column.
        if (line.size() < 10)
            continue;
        // The offset "00000000: " takes ten characters and the hexadecimal columns the next forty.
        // Cutting there keeps the text column out, whose letters could otherwise be read as
        // digits.
        const std::string hex = line.substr(10, 40);
        // Spaces advance by one and digit pairs by two. "1190 56e5 00" gives the five bytes 11 90
        // 56 E5 00, and the padding of a short last line is skipped.
        for (std::size_t i = 0; i + 1 < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return bytes;
}

// Describes the first stream of the file, with its extradata as a hex dump for parse_hex_dump(). A
// file without streams makes at() throw.
nlohmann::json probe(const std::string& file) {
    const auto document = nlohmann::json::parse(
        shell_output("ffprobe -v error -show_streams -show_data -of json '" + file + "'"));
    return document.at("streams").at(0);
}

// Reads a big-endian 16-bit number, so 01 02 is 258. at() throws if the record ends too early.
std::uint16_t be16(const bytes_t& b, std::size_t i) {
    return static_cast<std::uint16_t>(b.at(i) << 8 | b.at(i + 1));
}

// Copies n bytes from position i. A length field that points past the end raises an exception
// instead of reading beyond the buffer.
bytes_t slice(const bytes_t& b, std::size_t i, std::size_t n) {
    if (i + n > b.size())
        throw std::out_of_range("configuration record cut short");
    return bytes_t(b.begin() + static_cast<std::ptrdiff_t>(i),
                   b.begin() + static_cast<std::ptrdiff_t>(i + n));
}

// The SPS and PPS of an AVC decoder configuration record.
std::pair<units_t, units_t> avc_parameter_sets(const bytes_t& record) {
    units_t sps, pps;
    // Five fixed bytes come first. The SPS count sits in the low five bits of the next byte, so
    // the upper three have to be masked off; the PPS count further on uses its whole byte.
    std::size_t i = 5;
    const unsigned sps_count = record.at(i++) & 0x1F;
    for (unsigned k = 0; k < sps_count; ++k) {
        const auto n = be16(record, i);
        sps.push_back(slice(record, i + 2, n));
        // Steps over the two length bytes and the set itself to the next length field.
        i += 2 + n;
    }
    const unsigned pps_count = record.at(i++);
    for (unsigned k = 0; k < pps_count; ++k) {
        const auto n = be16(record, i);
        pps.push_back(slice(record, i + 2, n));
        i += 2 + n;
    }
    return {sps, pps};
}

// The NAL units of an HEVC decoder configuration record by NAL type.
std::map<unsigned, units_t> hevc_parameter_sets(const bytes_t& record) {
    std::map<unsigned, units_t> sets;
    // The count of arrays follows 22 fixed bytes. Each array has a type byte, a 16-bit count and
    // then units with 16-bit lengths.
    std::size_t i = 22;
    const unsigned arrays = record.at(i++);
    for (unsigned a = 0; a < arrays; ++a) {
        const unsigned type = record.at(i) & 0x3F;
        const auto count = be16(record, i + 1);
        // One type byte and two count bytes.
        i += 3;
        for (unsigned k = 0; k < count; ++k) {
            const auto n = be16(record, i);
            // Units are appended by type, so two arrays of the same type end up in one list in
            // record order.
            sets[type].push_back(slice(record, i + 2, n));
            i += 2 + n;
        }
    }
    return sets;
}

// Upper case, because the result is compared as text with the config value in the muxer's
// description.
std::string hex(const bytes_t& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The media sections of an SDP text, each from its "m=" line to the next.
std::vector<std::string> media_sections(const std::string& text) {
    std::vector<std::string> sections;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines before the first "m=" belong to the session and are dropped, since no section is
        // open yet. Text without any "m=" line gives an empty list.
        if (line.starts_with("m="))
            sections.emplace_back();
        if (!sections.empty())
            sections.back() += line + "\n";
    }
    return sections;
}

// The NAL units a packet carries whole or begins: single units, aggregates, first fragments.
void collect_nal_units(peer_codec_t codec, korvane::const_raw_data_t payload, units_t& units) {
    const auto whole = [&](std::size_t offset, std::size_t size) {
        units.emplace_back(payload.data + offset, payload.data + offset + size);
    };
    // Each unit in an aggregate has a 16-bit length in front. A length that runs past the payload
    // ends the walk, and the units found so far are kept.
    const auto aggregate = [&](std::size_t offset) {
        while (offset + 2 <= payload.size) {
            const std::size_t n = std::size_t{payload.data[offset]} << 8 | payload.data[offset + 1];
            if (offset + 2 + n > payload.size)
                break;
            whole(offset + 2, n);
            offset += 2 + n;
        }
    };
    // The code below reads up to the third payload byte, so shorter payloads are left out.
    if (payload.size < 3)
        return;
    if (codec == peer_codec_t::h264) {
        const unsigned type = payload.data[0] & 0x1F;
        if (type == 24) {
            // The units of an H.264 aggregate begin after its one header byte.
            aggregate(1);
        } else if (type == 28) {
            // The top bit of the second byte marks the first fragment. Only the unit's header is
            // rebuilt, from the upper three bits of the first byte and the type in the second:
            // 0x7C 0x85 gives 0x65, an IDR slice. Such an entry serves nal_type() but never equals
            // a whole unit in contains().
            if (payload.data[1] & 0x80)
                units.push_back(
                    {static_cast<std::uint8_t>((payload.data[0] & 0xE0) | (payload.data[1] & 0x1F))});
        } else {
            whole(0, payload.size);
        }
    } else {
        const unsigned type = (payload.data[0] >> 1) & 0x3F;
        if (type == 48) {
            // H.265 has a two-byte payload header, so its aggregates begin one byte later.
            aggregate(2);
        } else if (type == 49) {
            // Here the start bit is in the third byte. The type goes back into bits 1 to 6 of the
            // first header byte: 0x62 0x01 0x93 has type 0x13 = 19, which gives 0x26 0x01.
            if (payload.data[2] & 0x80)
                units.push_back(
                    {static_cast<std::uint8_t>((payload.data[0] & 0x81) | ((payload.data[2] & 0x3F) << 1)),
                     payload.data[1]});
        } else {
            whole(0, payload.size);
        }
    }
}

// H.264 keeps the type in the low five bits, H.265 in the six bits below the top one, so 0x65 is
// type 5 and 0x26 is type 19. An empty unit makes at() throw.
unsigned nal_type(peer_codec_t codec, const bytes_t& unit) {
    return codec == peer_codec_t::h264 ? unit.at(0) & 0x1F : (unit.at(0) >> 1) & 0x3F;
}

// What check_stream() found. The units stay empty for AAC, and both members keep their initial
// values if packets or reports were missing.
struct stream_facts_t {
    units_t nal_units;
    std::size_t packets = 0;
};

// What every sender must get right: one SSRC, consecutive sequence numbers, the payload type,
// sender reports of that SSRC, and RTP times that map onto the sender's (current) clock.
stream_facts_t check_stream(const korvane::test::rtp_capture_t& capture, peer_codec_t codec,
                            std::uint8_t payload_type, std::uint32_t clock_rate) {
    stream_facts_t facts;
    EXPECT_GE(capture.rtp.size(), 5u);
    EXPECT_GE(capture.rtcp.size(), 1u);
    // EXPECT lets the function run on, and front() below needs at least one packet.
    if (capture.rtp.empty() || capture.rtcp.empty())
        return facts;

    rtp_time_tracker_t tracker(clock_rate);
    std::vector<rtp_packet_t> packets;
    for (const auto& datagram : capture.rtp) {
        rtp_packet_t packet;
        packet.data = datagram;
        packet.header = rtp_header_t::from_binary({packet.data.data(), packet.data.size()});
        packets.push_back(std::move(packet));
    }
    const auto ssrc = packets.front().header.ssrc;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& header = packets[i].header;
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(header.version, 2);
        EXPECT_EQ(header.payload_type, payload_type);
        EXPECT_EQ(header.ssrc, ssrc);
        if (i > 0) {
            // The cast wraps the sum to 16 bits, so 65535 is correctly followed by 0.
            EXPECT_EQ(static_cast<std::uint16_t>(packets[i - 1].header.sequence_number + 1),
                      header.sequence_number);
        }
        const auto payload = packets[i].payload();
        EXPECT_GT(payload.size, 0u);
        // AAC payloads are not made of NAL units, so their bytes must not be read as such.
        if (codec != peer_codec_t::aac)
            collect_nal_units(codec, payload, facts.nal_units);
    }

    // Sender reports come on their own port, ahead of or among the packets; the first anchors
    // the tracker, as the intake does.
    bool anchored = false;
    for (const auto& datagram : capture.rtcp) {
        const auto report = rtcp_report_t::from_binary({datagram.data(), datagram.size()});
        // 200 is the RTCP sender report. Other packet types carry no pairing of NTP and RTP time.
        if (report.packet_type != 200)
            continue;
        EXPECT_EQ(report.ssrc, ssrc);
        EXPECT_TRUE(report.sender_info);
        // Later reports are still checked for SSRC and sender info but do not move the anchor.
        if (report.sender_info && !anchored) {
            tracker.consume_rtp_ntp_mapping(
                {report.sender_info->ntp_timestamp, report.sender_info->rtp_timestamp});
            anchored = true;
        }
    }
    EXPECT_TRUE(anchored);
    const auto now = std::chrono::system_clock::now();
    for (const auto& packet : packets) {
        // Packet times are converted in a second pass because the tracker needs the mapping from a
        // sender report first.
        const auto ntp = tracker.consume_rtp_time(packet.header.timestamp);
        EXPECT_TRUE(ntp);
        if (!ntp)
            break;
        const auto sent = ntp_to_system_time(*ntp);
        // The capture has only just been made, so the times must be close to now. The margin
        // allows for slow runs, yet a mix-up of the NTP and Unix epochs would be off by 70 years.
        EXPECT_LT(std::chrono::abs(sent - std::chrono::time_point_cast<std::chrono::microseconds>(now)),
                  std::chrono::minutes(2));
    }
    facts.packets = packets.size();
    return facts;
}

bool contains(const units_t& units, const bytes_t& unit) {
    return std::find(units.begin(), units.end(), unit) != units.end();
}

// probed_codec is the name ffprobe prints and codec_name the one in the session description. They
// differ for H.265, where ffprobe says hevc.
struct ffmpeg_case_t {
    const char* name;
    peer_codec_t codec;
    const char* probed_codec;
    const char* codec_name;
    sdp_t::medium_t::kind_t kind;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const ffmpeg_case_t& c, std::ostream* out) {
    *out << c.name;
}

class FfmpegStream : public testing::TestWithParam<ffmpeg_case_t> {};

INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegStream,
    testing::Values(ffmpeg_case_t{"h264", peer_codec_t::h264, "h264", "H264", sdp_t::medium_t::kind_t::video},
                    ffmpeg_case_t{"h265", peer_codec_t::h265, "hevc", "H265", sdp_t::medium_t::kind_t::video},
                    ffmpeg_case_t{"aac", peer_codec_t::aac, "aac", "MPEG4-GENERIC",
                                  sdp_t::medium_t::kind_t::audio}),
    [](const auto& info) { return std::string(info.param.name); });

// ffprobe's view of the file is the reference for the description the muxer writes, and the
// packets are then checked against that description. The stream is sent with "-c copy", so the
// parameter sets in the file and in the description must be identical bytes.
TEST_P(FfmpegStream, DescriptionAndPacketsMatchTheSource) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = make_source(dir, c.codec);
    const auto probed = probe(source);
    const auto sdp_file = (dir / "stream.sdp").string();
    const auto capture = korvane::test::capture_rtp(
        dir / "stream.cap", "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + source +
                                "' -c copy -f rtp -sdp_file '" + sdp_file + "' 'rtp://127.0.0.1:{rtp_port}'");

    std::ifstream in(sdp_file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto sections = media_sections(text);
    // Stops the test here, because the next line takes the first section.
    ASSERT_EQ(sections.size(), 1u) << text;
    const sdp_t::medium_t medium(0, sections[0]);

    EXPECT_EQ(probed.at("codec_name"), c.probed_codec);
    EXPECT_EQ(medium.kind, c.kind);
    EXPECT_EQ(medium.codec_name, c.codec_name);
    // Payload types from 96 up are dynamic, which is why the description has to name the codec.
    EXPECT_GE(medium.codec_id, 96);
    const auto extradata = parse_hex_dump(probed.at("extradata").get<std::string>());
    ASSERT_FALSE(extradata.empty());
    switch (c.codec) {
    case peer_codec_t::h264: {
        EXPECT_EQ(medium.timebase, 90000u);
        EXPECT_EQ(medium.num_channels, 1u);
        const auto [sps, pps] = avc_parameter_sets(extradata);
        const auto sets = medium.get_h264_extradata();
        ASSERT_EQ(sps.size(), 1u);
        ASSERT_EQ(pps.size(), 1u);
        EXPECT_EQ(sets.sps, sps[0]);
        EXPECT_EQ(sets.pps, pps[0]);
        break;
    }
    case peer_codec_t::h265: {
        EXPECT_EQ(medium.timebase, 90000u);
        // The H.265 sets are looked up by NAL type: 32 is VPS, 33 SPS and 34 PPS. at() throws if
        // the source lacks one of them.
        const auto sets = hevc_parameter_sets(extradata);
        const auto description = medium.get_h265_extradata();
        EXPECT_EQ(description.vps, sets.at(32));
        EXPECT_EQ(description.sps, sets.at(33));
        EXPECT_EQ(description.pps, sets.at(34));
        break;
    }
    case peer_codec_t::aac:
        // For AAC the RTP clock runs at the sample rate. ffprobe reports that rate as a string,
        // hence the comparison as text.
        EXPECT_EQ(std::to_string(medium.timebase), probed.at("sample_rate").get<std::string>());
        EXPECT_EQ(medium.num_channels, probed.at("channels").get<std::size_t>());
        // The config parameter is the decoder configuration in hexadecimal, the same bytes that
        // the file stores as extradata.
        EXPECT_EQ(medium.format_parameters.at("config"), hex(extradata));
        break;
    }

    const auto facts = check_stream(capture, c.codec, medium.codec_id, medium.timebase);
    // Type 5 is an IDR slice. The source opens with a key frame, so one must appear, whole or as a
    // first fragment.
    if (c.codec == peer_codec_t::h264) {
        EXPECT_TRUE(std::any_of(facts.nal_units.begin(), facts.nal_units.end(),
                                [&](const bytes_t& u) { return nal_type(c.codec, u) == 5; }));
    }
    if (c.codec == peer_codec_t::h265) {
        EXPECT_TRUE(std::any_of(facts.nal_units.begin(), facts.nal_units.end(), [&](const bytes_t& u) {
            const auto type = nal_type(c.codec, u);
            // Types 16 to 21 are the H.265 pictures at which decoding can start, whichever kind
            // the encoder chose.
            return type >= 16 && type <= 21;
        }));
    }

    // The description survives its JSON form, as the relay sends it.
    const nlohmann::json written = medium;
    const auto read = written.get<sdp_t::medium_t>();
    // Writing the description again after reading it must give the same JSON, so nothing in that
    // form is lost on the way in.
    EXPECT_EQ(nlohmann::json(read), written);
    EXPECT_EQ(read.attributes.lines, medium.attributes.lines);
}

struct gstreamer_case_t {
    const char* name;
    peer_codec_t codec;
    const char* payloader;
};

void PrintTo(const gstreamer_case_t& c, std::ostream* out) {
    *out << c.name;
}

class GstreamerStream : public testing::TestWithParam<gstreamer_case_t> {};

INSTANTIATE_TEST_SUITE_P(Payloaders, GstreamerStream,
                         testing::Values(gstreamer_case_t{"h264", peer_codec_t::h264, "rtph264pay"},
                                         gstreamer_case_t{"h265", peer_codec_t::h265, "rtph265pay"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tests a second sender with its own RTCP session. There is no session description here, so the
// parameter sets are looked for in the packets instead.
TEST_P(GstreamerStream, PacketsAndSenderReportsParse) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = make_source(dir, c.codec);
    const auto extradata = parse_hex_dump(probe(source).at("extradata").get<std::string>());
    // The feedback profile lets the session send its first sender report within the second.
    const auto capture = korvane::test::capture_rtp(
        dir / "stream.cap",
        "gst-launch-1.0 -q filesrc location='" + source + "' ! matroskademux ! " + c.payloader +
            " config-interval=-1 pt=97 ! rtpbin.send_rtp_sink_0 rtpbin name=rtpbin rtp-profile=avpf "
            "rtpbin.send_rtp_src_0 ! udpsink host=127.0.0.1 port={rtp_port} "
            "rtpbin.send_rtcp_src_0 ! udpsink host=127.0.0.1 port={rtcp_port} sync=false async=false");
    // 97 must equal the pt given to the payloader. The clock is passed directly, since RTP video
    // in these formats runs at 90 kHz.
    const auto facts = check_stream(capture, c.codec, 97, 90000);

    // The parameter sets travel in band, as the source's configuration holds them.
    if (c.codec == peer_codec_t::h264) {
        // With config-interval=-1 the payloader sends the sets with each IDR frame. They are small
        // enough to travel whole, so they can be compared byte for byte with the source's
        // configuration.
        const auto [sps, pps] = avc_parameter_sets(extradata);
        EXPECT_TRUE(contains(facts.nal_units, sps.at(0)));
        EXPECT_TRUE(contains(facts.nal_units, pps.at(0)));
    } else {
        const auto sets = hevc_parameter_sets(extradata);
        for (unsigned type : {32u, 33u, 34u})
            EXPECT_TRUE(contains(facts.nal_units, sets.at(type).at(0))) << type;
    }
}

// Every frame a consumer of one stream delivers, in order, until the end of the stream.
std::vector<raw_media_frame_t> consume(const sdp_t::medium_t& medium,
                                       const korvane::test::rtp_capture_t& capture,
                                       sdp_t::medium_t::kind_t kind) {
    // The sink captures these locals by reference. The consumer is declared after them and
    // therefore destroyed first, so the sink cannot run on dead variables.
    std::vector<raw_media_frame_t> frames;
    bool ended = false;
    rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    config.accepted_kind = kind;
    rtsp_consumer_t consumer(1,
                             {{{},
                               [&](std::optional<raw_media_frame_t> frame) {
                                   if (frame)
                                       frames.push_back(std::move(*frame));
                                   else
                                       ended = true;
                               }}},
                             config, {}, {true, std::nullopt, 10});
    // The description goes in first, then the packet groups in capture order. stop() closes the
    // stream.
    consumer.push(medium, 0);
    for (const auto& group : korvane::test::rtp_packet_groups(capture))
        consumer.push(group, 0);
    // The end must have been signalled by the time stop() returns, because it is checked right
    // away. A frame may not be taken for the end: only nullopt sets the flag.
    consumer.stop();
    EXPECT_TRUE(ended);
    return frames;
}

// The MD5 of every decoded picture of an Annex-B stream.
std::vector<std::string> frame_hashes(const std::string& file, const char* format) {
    const auto text = shell_output(std::string("ffmpeg -nostdin -hide_banner -loglevel error -f ") + format +
                                   " -i '" + file + "' -f framemd5 -");
    std::vector<std::string> hashes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // framemd5 output opens with header lines marked by '#'; the remaining lines stand for one
        // picture each.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last field. The 2 skips the comma and the space after it, as in "0, 1,
        // 1, 1, 28800, <hash>".
        hashes.push_back(line.substr(line.rfind(',') + 2));
    }
    return hashes;
}

// The source's packets, each as its bytes.
std::vector<bytes_t> source_packets(const std::string& file) {
    // Lists the packets in file order, which lets the callers compare packet k with received frame
    // k.
    const auto document = nlohmann::json::parse(
        shell_output("ffprobe -v error -select_streams 0 -show_packets -show_data -of json '" + file + "'"));
    std::vector<bytes_t> packets;
    for (const auto& packet : document.at("packets"))
        packets.push_back(parse_hex_dump(packet.at("data").get<std::string>()));
    return packets;
}

// The NAL units of a length-prefixed access unit.
units_t length_prefixed_units(const bytes_t& packet, std::size_t length_size) {
    units_t units;
    // A tail too short for another length field ends the loop, while a length that overruns the
    // packet makes slice() throw.
    for (std::size_t i = 0; i + length_size <= packet.size();) {
        std::size_t n = 0;
        // The length is big-endian. With four length bytes, 00 00 00 02 AA BB gives n = 2, and i
        // moves on by 6.
        for (std::size_t k = 0; k < length_size; ++k)
            n = n << 8 | packet[i + k];
        units.push_back(slice(packet, i + length_size, n));
        i += length_size + n;
    }
    return units;
}

// What the packetizer hands on of an access unit, apart from parameter sets: slices, and for
// H.265 every other unit too.
units_t comparable_units(peer_codec_t codec, units_t units) {
    // Applied to both the source and the received units. Containers and packets may place
    // parameter sets differently, so those go on both sides. For H.264 only slices, types 1 and 5,
    // remain; for H.265 everything except types 32 to 34.
    std::erase_if(units, [&](const bytes_t& unit) {
        const auto type = nal_type(codec, unit);
        if (codec == peer_codec_t::h264)
            return type != 1 && type != 5;
        return type >= 32 && type <= 34;
    });
    return units;
}

units_t frame_units(const raw_media_frame_t& frame) {
    units_t units;
    // Each block holds a four-byte start code and one unit. The start code is cut off because the
    // source's units carry length fields in its place.
    for (const auto& block : frame.nal_units)
        units.push_back(slice(block, 4, block.size() - 4));
    return units;
}

// Checks the consumer's frames against the source: the same pictures when decoded, the same NAL
// units per access unit, and every frame but the last two delivered.
void expect_video_matches_source(peer_codec_t codec, const korvane::test::scratch_dir_t& dir,
                                 const std::string& source, const std::vector<raw_media_frame_t>& frames) {
    // ffmpeg's name for the format. It serves as demuxer, muxer and prefix of the bitstream
    // filter, so "hevc" is needed for H.265.
    const char* format = codec == peer_codec_t::h264 ? "h264" : "hevc";
    const auto reference = (dir / "reference.es").string();
    // Rewrites the source as Annex B without encoding it again. Both files then pass through the
    // same decoder, and equal pictures must give equal hashes.
    shell_output("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + source +
                 "' -map 0:v -c copy -bsf:v " + format + "_mp4toannexb -f " + format + " '" + reference +
                 "'");
    const auto packets = source_packets(source);
    // One second holds 25 pictures. This also keeps the subtraction below from wrapping around.
    ASSERT_GE(packets.size(), 25u);
    // The last two frames are not delivered when the stream is stopped, so 25 packets give 23
    // frames.
    ASSERT_EQ(frames.size(), packets.size() - 2);

    const auto received = (dir / "received.es").string();
    {
        // The inner block closes the stream, so all bytes are in the file before ffmpeg reads it.
        std::ofstream out(received, std::ios::binary);
        for (const auto& frame : frames) {
            for (const auto& block : frame.nal_units)
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(block.size()));
        }
    }
    auto expected = frame_hashes(reference, format);
    ASSERT_EQ(expected.size(), packets.size());
    // Cuts the reference to the delivered frames. Dropping the end does not alter earlier
    // pictures, as there are no B-frames that refer forward.
    expected.resize(frames.size());
    EXPECT_EQ(frame_hashes(received, format), expected);

    const auto extradata = parse_hex_dump(probe(source).at("extradata").get<std::string>());
    // The low two bits hold the length size minus one, in byte 4 of the H.264 record and byte 21
    // of the H.265 one. A byte of 0xFF gives 3 + 1 = 4.
    const std::size_t length_size = (extradata.at(codec == peer_codec_t::h264 ? 4 : 21) & 3) + 1;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(frames[k].codec, codec == peer_codec_t::h264 ? raw_media_frame_t::codec_t::h264
                                                               : raw_media_frame_t::codec_t::h265);
        EXPECT_EQ(comparable_units(codec, frame_units(frames[k])),
                  comparable_units(codec, length_prefixed_units(packets[k], length_size)));
        ASSERT_TRUE(frames[k].timing.pts);
        // 25 frames per second on a 90 kHz clock are 3600 ticks apart, and the first frame is at
        // zero: frame 2 is at 7200 / 90000 = 0.08 s.
        EXPECT_EQ(*frames[k].timing.pts, pts_t(static_cast<long long>(k) * 3600, 90000));
        EXPECT_EQ(frames[k].duration, pts_t(3600, 90000));
        EXPECT_TRUE(frames[k].timing.ntp_time);
    }
    // The first frame delivered must be a key frame, otherwise a decoder could not start with it.
    EXPECT_TRUE(frames.front().is_iframe(true));
}

// The payload structures that occur in a capture, by NAL type of the RTP payload header.
std::set<unsigned> payload_structures(peer_codec_t codec, const korvane::test::rtp_capture_t& capture) {
    std::set<unsigned> types;
    for (const auto& datagram : capture.rtp) {
        const auto header = rtp_header_t::from_binary({datagram.data(), datagram.size()});
        // One byte is enough: the payload header keeps its type in the same bits as a NAL header,
        // so nal_type() also returns the aggregate and fragment types. A datagram without payload
        // makes slice() throw.
        types.insert(nal_type(codec, slice(datagram, header.payload_offset(), 1)));
    }
    return types;
}

class FfmpegVideoThroughConsumer : public testing::TestWithParam<ffmpeg_case_t> {};

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegVideoThroughConsumer,
                         testing::Values(ffmpeg_case_t{"h264", peer_codec_t::h264, "h264", "H264",
                                                       sdp_t::medium_t::kind_t::video},
                                         ffmpeg_case_t{"h265", peer_codec_t::h265, "hevc", "H265",
                                                       sdp_t::medium_t::kind_t::video}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the whole path from encoded file over packets and description to frames, then compares
// those with the file.
TEST_P(FfmpegVideoThroughConsumer, AnnexBOutputDecodesToTheSourcePictures) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = make_source(dir, c.codec);
    const auto sdp_file = (dir / "stream.sdp").string();
    // Small packets, so that the larger pictures travel in fragments.
    const auto capture = korvane::test::capture_rtp(dir / "stream.cap",
                                                    "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                                        source + "' -c copy -f rtp -sdp_file '" + sdp_file +
                                                        "' 'rtp://127.0.0.1:{rtp_port}?pkt_size=600'");
    std::ifstream in(sdp_file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const sdp_t::medium_t medium(0, media_sections(text).at(0));
    // Proves that fragments were sent at all; without them the test would pass and say nothing
    // about reassembly. 28 is the H.264 fragment type and 49 the H.265 one.
    EXPECT_TRUE(payload_structures(c.codec, capture).contains(c.codec == peer_codec_t::h264 ? 28u : 49u));
    const auto frames = consume(medium, capture, sdp_t::medium_t::kind_t::video);
    expect_video_matches_source(c.codec, dir, source, frames);
}

class GstreamerVideoThroughConsumer : public testing::TestWithParam<gstreamer_case_t> {};

INSTANTIATE_TEST_SUITE_P(Payloaders, GstreamerVideoThroughConsumer,
                         testing::Values(gstreamer_case_t{"h264", peer_codec_t::h264, "rtph264pay"},
                                         gstreamer_case_t{"h265", peer_codec_t::h265, "rtph265pay"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the same comparison on packets that also bundle several units. The description names only
// codec and clock, so the parameter sets have to come from the packets.
TEST_P(GstreamerVideoThroughConsumer, AggregatedAndFragmentedUnitsDecodeToTheSourcePictures) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = make_source(dir, c.codec);
    // The small mtu forces fragments, and the zero-latency mode joins the small units of one
    // picture into aggregates.
    const auto capture = korvane::test::capture_rtp(
        dir / "stream.cap", "gst-launch-1.0 -q filesrc location='" + source + "' ! matroskademux ! " +
                                c.payloader +
                                " config-interval=-1 aggregate-mode=zero-latency mtu=600 pt=97 ! "
                                "udpsink host=127.0.0.1 port={rtp_port} sync=false async=false");
    const auto structures = payload_structures(c.codec, capture);
    // Both structures have to occur in the capture, or one of the two unpacking paths would go
    // untested.
    EXPECT_TRUE(structures.contains(c.codec == peer_codec_t::h264 ? 24u : 48u));
    EXPECT_TRUE(structures.contains(c.codec == peer_codec_t::h264 ? 28u : 49u));
    // The parameter sets travel in band only.
    const sdp_t::medium_t medium(0, std::string(c.codec == peer_codec_t::h264
                                                    ? "m=video 0 RTP/AVP 97\na=rtpmap:97 H264/90000\n"
                                                    : "m=video 0 RTP/AVP 97\na=rtpmap:97 H265/90000\n"));
    const auto frames = consume(medium, capture, sdp_t::medium_t::kind_t::video);
    expect_video_matches_source(c.codec, dir, source, frames);
}

// One encoding and the way it is sent. The extension of the file name selects the container ffmpeg
// writes.
struct audio_case_t {
    const char* name;
    const char* arguments;
    const char* file;
    // Added to the muxer's description where it relies on a static payload type.
    const char* rtpmap;
    // The muxer packs whole MPEG audio frames into a packet while they fit.
    int packet_size;
};

void PrintTo(const audio_case_t& c, std::ostream* out) {
    *out << c.name;
}

class FfmpegAudioThroughConsumer : public testing::TestWithParam<audio_case_t> {};

// MPEG audio frames hold 1152 samples, 24 ms at 48 kHz. At 64 kbit/s a frame has 192 bytes, so one
// fits into a 300-byte packet but two do not. At 384 kbit/s it has 1152 bytes and must be split
// over packets of 500.
INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegAudioThroughConsumer,
                         testing::Values(audio_case_t{"aac", "-ac 2 -c:a aac", "source.m4a", "", 500},
                                         audio_case_t{"mp2_frame_per_packet", "-ac 1 -c:a mp2 -b:a 64k",
                                                      "source.mka", "a=rtpmap:14 MPA/90000\n", 300},
                                         audio_case_t{"mp2_fragmented", "-ac 2 -c:a mp2 -b:a 384k",
                                                      "source.mka", "a=rtpmap:14 MPA/90000\n", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// Audio is compared byte for byte with the packets in the file; since "-c copy" sends them
// unchanged, no decoding is needed.
TEST_P(FfmpegAudioThroughConsumer, FramesEqualTheSourcePackets) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = (dir / c.file).string();
    shell_output(std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=1 ") +
                 c.arguments + " '" + source + "'");
    const auto sdp_file = (dir / "stream.sdp").string();
    const auto capture = korvane::test::capture_rtp(
        dir / "stream.cap",
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + source + "' -c copy -f rtp -sdp_file '" +
            sdp_file + "' 'rtp://127.0.0.1:{rtp_port}?pkt_size=" + std::to_string(c.packet_size) + "'");
    std::ifstream in(sdp_file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A section ends with a line break, so the added rtpmap becomes a line of its own. For AAC the
    // addition is empty.
    const sdp_t::medium_t medium(0, media_sections(text).at(0) + c.rtpmap);
    const auto frames = consume(medium, capture, sdp_t::medium_t::kind_t::audio);
    units_t received;
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.codec, raw_media_frame_t::codec_t::other);
        // One delivered frame can carry several audio frames, so they are flattened into one list
        // before being matched with the file's packets.
        received.insert(received.end(), frame.nal_units.begin(), frame.nal_units.end());
    }
    const auto packets = source_packets(source);
    // Every frame but those of the last two packet groups.
    ASSERT_GE(received.size(), packets.size() / 2);
    // Needed before the comparison below: std::equal walks the source packets for as long as there
    // are received ones and would run past their end.
    ASSERT_LE(received.size(), packets.size());
    // Compares from the first packet on, so a frame lost at the start or in the middle shifts the
    // rest and fails, while a missing tail is accepted.
    EXPECT_TRUE(std::equal(received.begin(), received.end(), packets.begin()));
}

} // namespace
} // namespace my_rtsp
