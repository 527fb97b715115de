// Reassembly of live video on one core: 1080p H.264 and H.265 sent by ffmpeg's RTP muxer and by
// GStreamer's payloaders, captured on loopback, then pushed group by group (one RTP timestamp a
// group, as the intake groups them) through one consumer into a sink that only counts; and again
// as relay records (the stream byte, then the datagram), as the stream-relay client hands them to
// the packet intake, through the intake, its frame pools and the same consumer. GStreamer
// depayloads the same packets, written as length-prefixed stream files, in the same run; its
// start-up, timed on a one-packet file, is subtracted. A ratio above 1 means the consumer (with the
// intake before it, on the intake's row) is faster. Making the sources and captures is not timed.
//
//   bench_rtp_depay [seconds of video, 60]

#include "bench_support.hpp"
#include "support/rtp_capture.hpp"
#include "support/rtp_packets.hpp"
#include "videotools/my_rtsp/rtp_packet_intake.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"
#include "videotools/my_rtsp/stream_relay_protocol.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations{0};

} // namespace

// Every allocation of the process is counted; the push's share is the difference across it.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace my_rtsp;
namespace fs = std::filesystem;
using groups_t = std::vector<std::shared_ptr<const std::vector<rtp_packet_t>>>;

const char* const quiet_ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

struct codec_t {
    const char* name;
    const char* encoding_name;
    const char* encoder;
    const char* payloader;
    const char* depayloader;
};

const codec_t codecs[] = {
    {"H.264", "H264", "-c:v libx264 -preset ultrafast", "rtph264pay", "rtph264depay"},
    {"H.265", "H265", "-c:v libx265 -preset ultrafast -x265-params log-level=error:pools=1:frame-threads=1",
     "rtph265pay", "rtph265depay"},
};

struct capture_t {
    std::string sender;
    sdp_t::medium_t medium;
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::size_t bytes = 0;
    std::size_t lost = 0;
};

// Sequence numbers missing from the capture: loopback drops what the receiver does not read in time.
std::size_t count_lost(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::size_t lost = 0;
    std::optional<std::uint16_t> last;
    for (const auto& datagram : datagrams) {
        const auto sequence = static_cast<std::uint16_t>(datagram.at(2) << 8 | datagram.at(3));
        if (last)
            lost += static_cast<std::uint16_t>(sequence - *last - 1);
        last = sequence;
    }
    return lost;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both senders are paced (ffmpeg at ten times real time, GStreamer by a pause per packet) so that
// the capture keeps up and loses nothing.
std::vector<capture_t> make_captures(const fs::path& folder, const codec_t& codec, int seconds) {
    const auto source = (folder / (std::string(codec.encoding_name) + ".mkv")).string();
    bench::run(std::string(quiet_ffmpeg) +
               "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(seconds) +
               " -pix_fmt yuv420p -g 50 -bf 0 -b:v 8M " + codec.encoder + " '" + source + "'");
    std::vector<capture_t> captures;

    const auto sdp_file = (folder / "ffmpeg.sdp").string();
    auto ffmpeg = korvane::test::capture_rtp(folder / "ffmpeg.cap",
                                             std::string(quiet_ffmpeg) + "-readrate 10 -i '" + source +
                                                 "' -c copy -f rtp -sdp_file '" + sdp_file +
                                                 "' 'rtp://127.0.0.1:{rtp_port}' >/dev/null");
    const auto description = read_text(sdp_file);
    const auto section = description.find("m=");
    if (section == std::string::npos)
        throw std::runtime_error("no medium in " + sdp_file);
    captures.push_back({"ffmpeg", sdp_t::medium_t(0, description.substr(section)), std::move(ffmpeg.rtp)});

    auto gstreamer = korvane::test::capture_rtp(
        folder / "gstreamer.cap",
        "gst-launch-1.0 -q filesrc location='" + source + "' ! matroskademux ! " + codec.payloader +
            " config-interval=-1 aggregate-mode=zero-latency pt=97 ! identity sleep-time=20 ! "
            "udpsink host=127.0.0.1 port={rtp_port} sync=false async=false");
    captures.push_back({"GStreamer",
                        sdp_t::medium_t(0, "m=video 0 RTP/AVP 97\na=rtpmap:97 " +
                                               std::string(codec.encoding_name) + "/90000\n"),
                        std::move(gstreamer.rtp)});
    for (auto& capture : captures) {
        for (const auto& datagram : capture.datagrams)
            capture.bytes += datagram.size();
        capture.lost = count_lost(capture.datagrams);
    }
    return captures;
}

struct consumer_run_t {
    double seconds = 0;
    std::size_t frames = 0;
    std::uint64_t allocations = 0;
};

// One consumer of the medium into a sink that only counts; `feed` pushes the packets while timed.
template <typename feed_t> consumer_run_t run_consumer(const sdp_t::medium_t& medium, feed_t&& feed) {
    consumer_run_t run;
    std::size_t frame_bytes = 0;
    rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    config.accepted_kind = sdp_t::medium_t::kind_t::video;
    rtsp_consumer_t consumer(1,
                             {{{},
                               [&](std::optional<raw_media_frame_t> frame) {
                                   if (!frame)
                                       return;
                                   ++run.frames;
                                   for (const auto& block : frame->nal_units)
                                       frame_bytes += block.size();
                               }}},
                             config, {}, {true, std::nullopt, 10});
    consumer.push(medium, 0);
    const auto allocations_before = allocations.load(std::memory_order_relaxed);
    const auto start = bench::clock_type::now();
    feed(consumer);
    consumer.stop();
    run.seconds = bench::seconds_since(start);
    run.allocations = allocations.load(std::memory_order_relaxed) - allocations_before;
    if (frame_bytes == 0)
        throw std::runtime_error("the consumer delivered no frames");
    return run;
}

consumer_run_t consume(const sdp_t::medium_t& medium, const groups_t& groups) {
    return run_consumer(medium, [&](rtsp_consumer_t& consumer) {
        for (const auto& group : groups)
            consumer.push(group, 0);
    });
}

// The datagrams as the stream relay sends them: the stream byte, then the datagram.
std::vector<std::vector<std::uint8_t>>
make_relay_records(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::vector<std::vector<std::uint8_t>> records;
    records.reserve(datagrams.size());
    for (const auto& datagram : datagrams) {
        auto& record = records.emplace_back();
        record.reserve(datagram.size() + 1);
        record.push_back(0);
        record.insert(record.end(), datagram.begin(), datagram.end());
    }
    return records;
}

// The records through the intake of a one-medium session, its frames into the consumer. The
// intake is made inside the timed span, as a client makes it when the relay starts.
consumer_run_t consume_records(const sdp_t& description,
                               const std::vector<std::vector<std::uint8_t>>& records) {
    return run_consumer(description.media().front(), [&](rtsp_consumer_t& consumer) {
        std::atomic<std::uint64_t> lost{0};
        rtp_packet_intake_t intake(description, lost);
        const rtp_packet_intake_t::deliver_t deliver = [&](rtp_packet_intake_t::frame_t frame) {
            consumer.push(std::move(frame), 0);
        };
        for (const auto& record : records)
            intake.consume_packet(split_relay_record({record.data(), record.size()}), &deliver);
    });
}

// Two bytes of big-endian length before every packet.
void write_stream_file(const fs::path& file, const std::vector<std::vector<std::uint8_t>>& datagrams,
                       std::size_t count) {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& datagram = datagrams[i];
        const char length[2] = {static_cast<char>(datagram.size() >> 8), static_cast<char>(datagram.size())};
        out.write(length, 2);
        out.write(reinterpret_cast<const char*>(datagram.data()),
                  static_cast<std::streamsize>(datagram.size()));
    }
}

// The quickest of `times` runs of GStreamer's depayloader over the file, in seconds. The parameter
// sets of the description go into its caps: without them it drops every unit unread.
double time_gstreamer(const codec_t& codec, const sdp_t::medium_t& medium, const fs::path& file, int times) {
    std::string caps = std::string("application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=") +
                       codec.encoding_name;
    for (const auto& [key, value] : medium.format_parameters) {
        if (key.starts_with("sprop-"))
            caps += "," + key + "=\"" + value + "\"";
    }
    const std::string line = "gst-launch-1.0 -q filesrc location='" + file.string() + "' ! '" + caps +
                             "' ! rtpstreamdepay ! " + codec.depayloader + " ! fakesink";
    double best = 0;
    for (int i = 0; i < times; ++i) {
        const auto start = bench::clock_type::now();
        if (bench::run(line) != 0)
            throw std::runtime_error("failed: " + line);
        const double seconds = bench::seconds_since(start);
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_rtp_depay [seconds of video]\n");
        return 2;
    }
    const auto folder = bench::scratch_folder("bench_rtp_depay");
    std::printf(
        "%d s of 1080p25 at 8 Mb/s per capture; best of 5 consumer and intake runs and of 3 GStreamer runs\n",
        seconds);
    double worst_ratio = 0;
    bool first = true;
    try {
        for (const auto& codec : codecs) {
            for (const auto& capture : make_captures(folder, codec, seconds)) {
                const auto now =
                    std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
                const auto groups = korvane::test::group_by_timestamp(capture.datagrams, now);
                consumer_run_t best;
                for (int i = 0; i < 5; ++i) {
                    const auto run = consume(capture.medium, groups);
                    if (i == 0 || run.seconds < best.seconds)
                        best = run;
                }
                const auto description = korvane::test::make_description({capture.medium});
                const auto records = make_relay_records(capture.datagrams);
                consumer_run_t best_intake;
                for (int i = 0; i < 5; ++i) {
                    const auto run = consume_records(description, records);
                    if (i == 0 || run.seconds < best_intake.seconds)
                        best_intake = run;
                }

                const auto stream_file = folder / "stream.rtp";
                const auto one_packet_file = folder / "one_packet.rtp";
                write_stream_file(stream_file, capture.datagrams, capture.datagrams.size());
                write_stream_file(one_packet_file, capture.datagrams, 1);
                const double start_up = time_gstreamer(codec, capture.medium, one_packet_file, 3);
                const double gstreamer =
                    std::max(time_gstreamer(codec, capture.medium, stream_file, 3) - start_up, 1e-6);

                const double packets = static_cast<double>(capture.datagrams.size());
                const double megabytes = static_cast<double>(capture.bytes) / 1e6;
                const double ratio = gstreamer / best.seconds;
                std::printf("%s from %s: %zu packets (%zu lost), %.1f MB, %zu groups, %zu frames\n",
                            codec.name, capture.sender.c_str(), capture.datagrams.size(), capture.lost,
                            megabytes, groups.size(), best.frames);
                std::printf("  consumer:  %.3f s, %.0f packets/s, %.0f MB/s, %.2f allocations per packet\n",
                            best.seconds, packets / best.seconds, megabytes / best.seconds,
                            static_cast<double>(best.allocations) / packets);
                std::printf(
                    "  intake:    %.3f s, %.0f packets/s, %.0f MB/s, %.2f allocations per packet "
                    "(%.2f beyond the consumer's), %zu frames\n",
                    best_intake.seconds, packets / best_intake.seconds, megabytes / best_intake.seconds,
                    static_cast<double>(best_intake.allocations) / packets,
                    (static_cast<double>(best_intake.allocations) - static_cast<double>(best.allocations)) /
                        packets,
                    best_intake.frames);
                std::printf("  GStreamer: %.3f s (start-up %.3f s subtracted), %.0f packets/s, %.0f MB/s\n",
                            gstreamer, start_up, packets / gstreamer, megabytes / gstreamer);
                const double intake_ratio = gstreamer / best_intake.seconds;
                std::printf("  ratio %.2f, intake ratio %.2f (goal >= 1.0)\n", ratio, intake_ratio);
                worst_ratio =
                    first ? std::min(ratio, intake_ratio) : std::min({worst_ratio, ratio, intake_ratio});
                first = false;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_rtp_depay: %s\n", e.what());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    std::printf("lowest ratio %.2f (goal >= 1.0)\n", worst_ratio);
    return 0;
}
