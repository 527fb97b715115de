// The relay client against real senders: ffmpeg's RTP muxer behind the test site server's stream
// relay, over ws and over wss through the rig's nginx; what it delivers decodes to the source.
#include "videotools/my_rtsp/relay_client/websocket_client.hpp"

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/rig.hpp"
#include "support/rtp_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using my_rtsp::websocket_client_t;
using namespace std::chrono_literals;
using testing::HasSubstr;
using peer_frame_t = std::shared_ptr<const std::vector<my_rtsp::rtp_packet_t>>;

// The strings are spliced into shell commands, so encoder may carry its own options, as the
// libx265 rows do. A null gst_payloader selects ffmpeg as the sender.
struct sender_case_t {
    const char* name;
    const char* encoder;
    const char* format; // ffmpeg's demuxer of the Annex-B stream
    const char* codec_name;
    // GStreamer's payloader through rtpbin instead of ffmpeg's RTP muxer.
    const char* gst_payloader = nullptr;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const sender_case_t& c, std::ostream* out) {
    *out << c.name;
}

// A one-second source of the codec, its description as ffmpeg's RTP muxer writes it, and the
// hashes of its decoded pictures.
struct peer_source_t {
    std::string file;
    nlohmann::json description;
    std::vector<std::string> hashes;
};

// Expects framemd5 output: header lines start with '#', and the hash is the last field, after a
// comma and a space. A line "0, 0, 0, 1, 28800, ab12" yields "ab12". Dropping the timestamps lets
// pictures from different containers be compared.
std::vector<std::string> picture_hashes(const std::string& command) {
    std::vector<std::string> hashes;
    std::istringstream lines(korvane::test::shell_output(command));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 2));
    return hashes;
}

// Encodes the source, streams it once to obtain an SDP, then decodes it for the reference hashes.
// The directory must outlive the result, because the senders read source.file later.
peer_source_t make_peer_source(const korvane::test::scratch_dir_t& dir, const sender_case_t& c) {
    peer_source_t source;
    source.file = (dir / "source.mkv").string();
    // One second at 25 fps gives 25 pictures, with a key frame at least every 10. Without
    // B-frames, decoding order equals display order, so RTP timestamps advance from frame to
    // frame.
    korvane::test::shell_output(
        std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                    "testsrc2=size=160x120:rate=25:duration=1 -pix_fmt yuv420p -g 10 -bf 0 -c:v ") +
        c.encoder + " '" + source.file + "'");
    const auto sdp_file = (dir / "stream.sdp").string();
    // This run is needed for the SDP file that ffmpeg writes; the captured packets are not used
    // here.
    korvane::test::capture_rtp(dir / "probe.cap", "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                                      source.file + "' -c copy -f rtp -sdp_file '" +
                                                      sdp_file + "' 'rtp://127.0.0.1:{rtp_port}'");
    std::ifstream in(sdp_file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Session-level lines before the first "m=" are cut off, since the medium parser is given only
    // the media section.
    const auto at = text.find("m=");
    if (at == std::string::npos)
        throw std::runtime_error("no medium in " + text);
    const my_rtsp::sdp_t::medium_t medium(0, text.substr(at));
    source.description = {{"control_str", "*"}, {"media", {medium}}};
    source.hashes =
        picture_hashes("ffmpeg -nostdin -hide_banner -loglevel error -i '" + source.file + "' -f framemd5 -");
    return source;
}

// Frames through a consumer into an Annex-B file.
struct decoding_owner_t {
    // Guards the three fields below: the client's callbacks fill them while the test thread polls.
    std::mutex mutex;
    std::vector<peer_frame_t> frames;
    std::vector<std::string> failures;
    std::optional<my_rtsp::sdp_t> description;

    // Both lambdas keep a plain this, so the owner must outlive the client's callbacks. The inner
    // one takes the lock when a frame arrives, not while the description is being announced.
    websocket_client_t::announce_t announce() {
        return [this](const my_rtsp::sdp_t& sdp) {
            std::lock_guard lock(mutex);
            description = sdp;
            my_rtsp::rtsp_packet_sink_t sink;
            sink.on_packets = [this](peer_frame_t frame) {
                std::lock_guard lock(mutex);
                frames.push_back(std::move(frame));
            };
            return sink;
        };
    }
    websocket_client_t::failure_callback_t on_failure() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            failures.push_back(text);
        };
    }
    std::size_t num_frames() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Returns a copy, so the caller can inspect it without holding the lock.
    std::vector<std::string> failure_texts() {
        std::lock_guard lock(mutex);
        return failures;
    }

    // Writes the consumer's access units to `file`; returns how many.
    std::size_t write_stream(const std::string& file) {
        // Held for the whole replay, so the list of frames cannot change under the loop. The
        // consumer callback must not lock it again, since std::mutex is not recursive.
        std::lock_guard lock(mutex);
        std::ofstream out(file, std::ios::binary);
        std::size_t units = 0;
        my_rtsp::rtsp_packetizer_config_t config;
        config.max_step = pts_t(20, 1);
        my_rtsp::rtsp_consumer_t consumer(1,
                                          {{{},
                                            [&](std::optional<my_rtsp::raw_media_frame_t> frame) {
                                                // An empty optional carries no access unit, so it is
                                                // neither counted nor written.
                                                if (!frame)
                                                    return;
                                                ++units;
                                                // Blocks are written back to back with nothing
                                                // added, so the file is valid Annex-B only if they
                                                // bring their own start codes.
                                                for (const auto& block : frame->nal_units)
                                                    out.write(reinterpret_cast<const char*>(block.data()),
                                                              static_cast<std::streamsize>(block.size()));
                                            }}},
                                          config, {}, {true, std::nullopt, 10});
        // The consumer gets the medium before any packets. The description must already have been
        // announced, because the optional is dereferenced unchecked.
        consumer.push(description->media().at(0), 0);
        for (const auto& frame : frames)
            consumer.push(frame, 0);
        // Stopping comes before the return because the callback refers to the local file and
        // counter.
        consumer.stop();
        return units;
    }
};

class RelayPeers : public testing::TestWithParam<sender_case_t> {
protected:
    // The certificates come first because their CA path is exported below. SSL_CERT_FILE makes
    // OpenSSL's default lookup use that CA, and the nonexistent directory keeps system
    // certificates out. Both variables apply to the whole process.
    static void SetUpTestSuite() {
        rig = new korvane::test::rig_t;
        const auto certs = rig->start("certs");
        nginx = rig->start("nginx", {"--ws-upstream", std::to_string(site().port())});
        ::setenv("SSL_CERT_FILE", certs.at("ca").c_str(), 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    // The site server is shared between tests, so cameras left in its relay are cleared both
    // before and after each test.
    void SetUp() override {
        site().reset();
        site().control("POST", "stream_relay/reset", "{}");
    }
    void TearDown() override { site().control("POST", "stream_relay/reset", "{}"); }

    static korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }

    static korvane::server_config_t plain() {
        return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                        std::to_string(site().port()));
    }
    // The "ws" path leads through nginx, which forwards to the same site server that plain()
    // reaches directly.
    static korvane::server_config_t secure(const std::string& host, const std::string& port) {
        return korvane::server_config_t(host, korvane::server_config_t::protocol_t::https, "ws", port);
    }

    static inline korvane::test::rig_t* rig = nullptr;
    // Filled once per suite with what the rig reports for nginx; the tests read "right_port" and
    // "wrong_port" from it.
    static inline std::map<std::string, std::string> nginx;
};

// Crosses two codecs with two senders. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Senders, RelayPeers,
    testing::Values(sender_case_t{"ffmpeg_h264", "libx264", "h264", "H264"},
                    sender_case_t{"ffmpeg_h265", "libx265 -x265-params log-level=error", "hevc", "H265"},
                    sender_case_t{"gstreamer_h264", "libx264", "h264", "H264", "rtph264pay"},
                    sender_case_t{"gstreamer_h265", "libx265 -x265-params log-level=error", "hevc", "H265",
                                  "rtph265pay"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one stream from sender to decoded pictures: register a camera, collect frames through
// the client, check their RTP timestamps, rebuild an Annex-B file and compare its picture hashes
// with the source.
TEST_P(RelayPeers, FramesOverWsAndWssDecodeToTheSource) {
    const auto& c = GetParam();
    korvane::test::scratch_dir_t dir;
    const auto source = make_peer_source(dir, c);
    // The -re option paces ffmpeg at the source's own frame rate instead of sending the whole file
    // in a burst.
    nlohmann::json camera{{"name", "cam1"},
                          {"description", source.description},
                          {"sender",
                           {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i",
                            source.file, "-c", "copy", "-f", "rtp", "rtp://127.0.0.1:{rtp_port_0}"}}};
    // The codec id and timebase must agree with the pipeline below, which sends payload type 97 on
    // a 90000 Hz clock.
    if (c.gst_payloader) {
        // GStreamer writes no description: one made by hand, the parameter sets in band.
        camera["description"]["media"][0] = {{"kind", "video"},
                                             {"codec_id", 97},
                                             {"codec_name", c.codec_name},
                                             {"timebase", 90000},
                                             {"num_channels", 1},
                                             {"control_str", "trackID=0"},
                                             {"index", 0},
                                             {"format_parameters", nlohmann::json::object()}};
        // With format_parameters empty, the decoder depends on config-interval=-1, which repeats
        // the parameter sets with each IDR picture. The exec replaces the shell, so the started
        // process is gst-launch itself. On the RTCP sink, sync=false and async=false keep sparse
        // reports from holding up the pipeline.
        camera["sender"] = {
            "sh", "-c",
            "exec gst-launch-1.0 -q filesrc location='" + source.file + "' ! matroskademux ! " +
                c.gst_payloader +
                " config-interval=-1 pt=97 ! rtpbin.send_rtp_sink_0 rtpbin name=rtpbin "
                "rtp-profile=avpf rtpbin.send_rtp_src_0 ! udpsink host=127.0.0.1 port={rtp_port_0} "
                "rtpbin.send_rtcp_src_0 ! udpsink host=127.0.0.1 port={rtcp_port_0} sync=false "
                "async=false"};
    }
    // Registered once for both passes, and each pass is checked against the whole source.
    site().control("POST", "stream_relay/camera", camera.dump());

    for (const auto& [name, config] :
         {std::pair{"ws", plain()}, std::pair{"wss", secure("localhost", nginx.at("right_port"))}}) {
        SCOPED_TRACE(name);
        // Declared before the io thread and therefore destroyed after it, because the client's
        // callbacks point into this object.
        decoding_owner_t owner;
        korvane::test::io_thread_t io;
        auto client = std::make_shared<websocket_client_t>(
            io.context, config / korvane::url_t::path_t{"rtsp", "cameras", "cam1"}, owner.announce(),
            owner.on_failure(), std::nullopt, false);
        client->run();
        // The sender ends after one second; all but the last frame have been delivered by then.
        ASSERT_TRUE(
            korvane::test::eventually([&] { return owner.num_frames() >= source.hashes.size() - 1; }, 20s))
            << owner.num_frames() << " of " << source.hashes.size();
        client->close();
        // The message is evaluated only when the check fails, so [0] is not reached on an empty
        // list.
        EXPECT_TRUE(owner.failure_texts().empty()) << owner.failure_texts()[0];

        std::uint32_t last = 0;
        for (std::size_t n = 0; n < owner.frames.size(); ++n) {
            const auto& frame = *owner.frames[n];
            // Packets of one frame must share a timestamp.
            for (const auto& packet : frame)
                EXPECT_EQ(packet.header.timestamp, frame.front().header.timestamp);
            // The first frame has no predecessor, and RTP timestamps may start anywhere. The
            // unsigned difference survives the 32-bit wrap: from 0xFFFFFF00 to 0x00000D10 it is
            // 3600, one frame at 25 fps. It is zero only when neighbouring frames carry the same
            // timestamp.
            if (n > 0)
                EXPECT_GT(frame.front().header.timestamp - last, 0u);
            last = frame.front().header.timestamp;
        }
        EXPECT_EQ(client->total_lost_packets(), 0u);

        // Named after the pass, so ws and wss write separate files.
        const auto stream = (dir / (std::string(name) + ".annexb")).string();
        ASSERT_GT(owner.write_stream(stream), 0u);
        // A bare elementary stream has no container to identify it, so the demuxer is named
        // explicitly.
        const auto hashes = picture_hashes(std::string("ffmpeg -nostdin -hide_banner -loglevel error -f ") +
                                           c.format + " -i '" + stream + "' -f framemd5 -");
        // Up to three pictures may be missing, so 22 of 25 are enough.
        ASSERT_GE(hashes.size(), source.hashes.size() - 3);
        // Comparing with the leading source hashes allows losses only at the end; a picture
        // dropped in the middle would shift the later hashes and fail.
        EXPECT_EQ(hashes, std::vector<std::string>(source.hashes.begin(),
                                                   source.hashes.begin() +
                                                       static_cast<std::ptrdiff_t>(hashes.size())));
    }
}

// Shares the parameterised fixture but runs once, so GetParam must not be called here.
TEST_F(RelayPeers, TheWrongNameCertificateFailsTheTlsHandshake) {
    // An empty description and no sender are enough, since the connection is expected to fail
    // before any media flows.
    site().control("POST", "stream_relay/camera", R"({"name": "cam1", "description": {}})");
    decoding_owner_t owner;
    korvane::test::io_thread_t io;
    // The host name and the CA are those of the passing wss case; only the nginx port differs.
    auto client = std::make_shared<websocket_client_t>(
        io.context,
        secure("localhost", nginx.at("wrong_port")) / korvane::url_t::path_t{"rtsp", "cameras", "cam1"},
        owner.announce(), owner.on_failure(), std::nullopt, false);
    client->run();
    ASSERT_TRUE(korvane::test::eventually([&] { return !owner.failure_texts().empty(); }, 10s));
    // Only the fixed prefix is compared, which shows the failing stage without depending on the
    // TLS library's wording.
    EXPECT_THAT(owner.failure_texts()[0], HasSubstr("websocket_client_t ssl handshake: "));
    client->close();
}

} // namespace
