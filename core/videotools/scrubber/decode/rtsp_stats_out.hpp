#pragma once

// The per-unit statistics file of a live stream: one comma-separated line per NAL unit (or audio
// frame) that a consumer hands to its packetizer, with the unit's times, its RTP timestamp, the NAL
// unit type, the lost RTP packets so far and a running estimate of lost frames. Called under its
// consumer's lock only; it has none of its own.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/my_rtsp/rtsp_consumer.hpp"
#include "videotools/my_rtsp/rtsp_packet.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/decode/stats_out.hpp"

namespace my_rtsp {

class rtsp_stats_out_t : public stats_out_t {
public:
    // RTP gaps of at least `max_gap` seconds are not counted as loss; the header line is written.
    explicit rtsp_stats_out_t(std::filesystem::path path, std::optional<float> max_gap = std::nullopt);

    // Throws "logging requires rtp time" or "logging requires wall time" before writing a line.
    void log(const rtsp_packet_t& packet);
    // The codec of the accepted medium decides how a NAL unit's type is read.
    void accept(const sdp_t::medium_t& medium);

    // Refer to this writer, which must outlive every call of them.
    rtsp_consumer_t::callbacks_t callbacks();

private:
    void count_lost_frames(const rtp_time_t& rtp_timestamp, system_time_t wall_time);

    std::optional<float> _max_gap;
    std::uint64_t _total_frames_lost = 0;
    std::optional<rtp_time_t> _last_rtp_timestamp;
    std::optional<system_time_t> _last_wall_time;
    raw_media_frame_t::codec_t _codec = raw_media_frame_t::codec_t::h264;
};

} // namespace my_rtsp
