/*
 * Writes one line per NAL unit and keeps a running estimate of lost frames from the gaps between
 * successive timestamps. The consumer drives it through the callbacks: a medium sets the codec, a
 * packet is logged, and a reset forgets the last RTP timestamp. The estimate is brought up to date
 * before its line is written, so a line already includes the loss found just ahead of its unit.
 */
#include "videotools/scrubber/decode/rtsp_stats_out.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/format.hpp>

namespace my_rtsp {

namespace {

// A gap of more than 1.5 frame periods at 25 frames a second is loss, counted in frame periods.
constexpr float loss_threshold = 0.06f;
constexpr float frame_period = 0.04f;

// Prints the raw tick count since the epoch without converting it, so the unit is that of
// system_time_t.
std::string microseconds_text(system_time_t time) {
    return std::to_string(time.time_since_epoch().count());
}

} // namespace

rtsp_stats_out_t::rtsp_stats_out_t(std::filesystem::path path, std::optional<float> max_gap)
    : stats_out_t(std::move(path)), _max_gap(max_gap) {
    write_line("#wall_time,rtsp_time_usec,rtp_timestamp,rtp_timestamp_frequency,nalu_type,total_packets_lost,"
               "total_frames_lost,marker");
}

void rtsp_stats_out_t::accept(const sdp_t::medium_t& medium) {
    _codec = raw_media_frame_t::codec_of(medium.codec_name);
}

rtsp_consumer_t::callbacks_t rtsp_stats_out_t::callbacks() {
    rtsp_consumer_t::callbacks_t callbacks;
    callbacks.on_packet = [this](const rtsp_packet_t& packet) { log(packet); };
    // The last wall time is kept on purpose: count_lost_frames measures the gap across the reset
    // with it.
    callbacks.on_reset = [this] { _last_rtp_timestamp.reset(); };
    callbacks.on_medium = [this](const sdp_t::medium_t& medium) { accept(medium); };
    return callbacks;
}

void rtsp_stats_out_t::count_lost_frames(const rtp_time_t& rtp_timestamp, system_time_t wall_time) {
    // Single precision, as the estimate always was: it decides where a gap rounds down.
    const auto add_loss = [this](float gap) {
        // A gap of 0.1 s is 2.5 periods and adds 2; a gap of 0.05 s is under the threshold and
        // adds nothing.
        if (gap > loss_threshold)
            _total_frames_lost += static_cast<std::uint64_t>(gap / frame_period);
    };
    if (_last_rtp_timestamp) {
        const float gap = rtsp_packet_t::wrapped_delta(*_last_rtp_timestamp, rtp_timestamp).seconds();
        // A jump this large is a restarted sender, not loss; the old reference stays.
        if (!_max_gap || gap < *_max_gap) {
            add_loss(gap);
            _last_rtp_timestamp = rtp_timestamp;
        }
    } else {
        // With no RTP reference, after a reset, the gap comes from wall time in whole
        // milliseconds: 1.5 s is 37.5 periods and adds 37. The maximum gap is not applied here.
        // The very first unit has neither reference and adds nothing.
        if (_last_wall_time) {
            const auto milliseconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(wall_time - *_last_wall_time).count();
            add_loss(static_cast<float>(milliseconds) * 0.001f);
        }
        _last_rtp_timestamp = rtp_timestamp;
    }
    _last_wall_time = wall_time;
}

void rtsp_stats_out_t::log(const rtsp_packet_t& packet) {
    // Returning before the time checks lets a packet without units pass even when it carries no
    // times.
    if (packet.nal_units.empty())
        return;
    const auto& timing = packet.timing;
    if (!timing.rtp_timestamp)
        throw std::runtime_error("logging requires rtp time");
    if (!timing.wall_time)
        throw std::runtime_error("logging requires wall time");
    for (const auto& unit : packet.nal_units) {
        // Units of one packet share its timestamps, so after the first the gap is zero and adds no
        // further loss.
        count_lost_frames(*timing.rtp_timestamp, *timing.wall_time);
        std::string type = "-";
        if (unit.size > 0) {
            // H.265 keeps the type in the six bits above the lowest one, so 0x40 gives 32; H.264
            // keeps it in the low five, so 0x67 gives 7.
            const unsigned header = unit.data[0];
            type = std::to_string(_codec == raw_media_frame_t::codec_t::h265 ? (header >> 1) & 0x3F
                                                                             : header & 0x1F);
        }
        write_line(boost::format("%s,%s,%s,%s,%s,%s,%s,%s") % microseconds_text(*timing.wall_time) %
                   (timing.ntp_time ? microseconds_text(*timing.ntp_time) : std::string("0")) %
                   timing.rtp_timestamp->value % timing.rtp_timestamp->denominator % type %
                   packet.total_packets_lost % _total_frames_lost % (packet.marker_bit ? "1" : "0"));
    }
}

} // namespace my_rtsp
