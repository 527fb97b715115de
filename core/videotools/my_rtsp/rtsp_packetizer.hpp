#pragma once

#include "utils/raw_data.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/my_rtsp/rtsp_packet.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <boost/format/format_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace my_rtsp {

struct rtsp_packetizer_config_t {
    // The largest accepted RTP step between consecutive units; a larger one drops the unit.
    std::optional<pts_t> max_step;
    std::function<void(const boost::format&)> alert;
    // Video takes H264 and H265 only, audio every other codec, nothing takes all.
    std::optional<sdp_t::medium_t::kind_t> accepted_kind;
    // Only a stream's first published frame gets parameter sets; later I-frames lose theirs.
    bool parameter_sets_once = false;
    // A stream's first I-frame counts only when it carries all parameter sets.
    bool require_parameter_sets = false;
    // Pictures per presentation time; the number of sinks when absent.
    std::optional<std::size_t> num_streams;
};

// Turns the reassembled units of one RTP stream into encoded frames with presentation times and
// durations: a frame reaches its sink when the next frame of its channel is flushed.
class rtsp_packetizer_t {
public:
    using config_t = rtsp_packetizer_config_t;

    struct sink_t {
        std::function<void(sdp_t::medium_t)> on_medium;
        // An absent frame is the end of the stream.
        std::function<void(std::optional<raw_media_frame_t>)> on_frame;
    };

    rtsp_packetizer_t(std::vector<sink_t> sinks, config_t config);
    rtsp_packetizer_t(sink_t sink, config_t config);
    rtsp_packetizer_t(const rtsp_packetizer_t&) = delete;
    rtsp_packetizer_t& operator=(const rtsp_packetizer_t&) = delete;
    ~rtsp_packetizer_t();

    // Accepts the first medium of an accepted codec; every later one is rejected.
    void push(std::size_t stream_id, sdp_t::medium_t medium);
    bool accept_codec(const std::string& codec_name) const;
    // Whether the unit belongs to the accepted stream, also when it is then dropped.
    bool push(std::size_t stream_id, const rtsp_packet_t& packet);
    // End of stream to every sink, once; frames still held are not delivered.
    void shutdown();

    std::size_t num_channels() const { return _last_frames.size(); }

private:
    void parse_parameters(const sdp_t::medium_t& medium);
    std::optional<timing_t> consume_timing(const timing_t& timing);
    std::optional<pts_t> next_pts(const timing_t& timing) const;
    bool should_begin_new_channel() const;
    void flush_frames(const pts_t& pts);
    bool should_emit_frames() const;
    bool frame_is_complete(const raw_media_frame_t& frame) const;
    bool frame_is_iframe(const raw_media_frame_t& frame, bool require_parameter_sets) const;
    void publish_frame(std::size_t channel, const pts_t& pts);
    void preprocess_frame(raw_media_frame_t& frame, bool first) const;
    void add_parameter_sets(raw_media_frame_t& frame) const;
    void alert(const boost::format& message) const;

    std::optional<timing_t> last_timing;
    std::optional<std::size_t> stream_id;
    config_t _config;
    raw_media_frame_t::codec_t codec = raw_media_frame_t::codec_t::other;
    std::vector<sink_t> _sinks;
    std::vector<bool> have_iframe;
    std::vector<std::optional<raw_media_frame_t>> _last_frames;
    std::vector<raw_media_frame_t> _current_frames;
    std::vector<korvane::memory_block_t> _parameter_sets;
    std::optional<pts_t> current_pts;
    bool shut_down = false;
    // The last accepted step, to carry the presentation time across a restarted RTP clock.
    pts_t _last_step{0, 1};
    // The run of consecutive units dropped for too large a step: its first RTP timestamp.
    std::optional<rtp_time_t> _dropped_since;
};

} // namespace my_rtsp
