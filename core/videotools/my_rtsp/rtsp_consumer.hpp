#pragma once

#include "videotools/my_rtsp/rtp_packet.hpp"
#include "videotools/my_rtsp/rtp_payload_defragmenter.hpp"
#include "videotools/my_rtsp/rtp_time_tracker.hpp"
#include "videotools/my_rtsp/rtsp_packet.hpp"
#include "videotools/my_rtsp/rtsp_packet_merger.hpp"
#include "videotools/my_rtsp/rtsp_packetizer.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/timing.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace my_rtsp {

struct rtsp_consumer_settings_t {
    // Anchor a stream's clock at the first frame's sender time when it has one, else its arrival.
    bool prefer_ntp_time = false;
    // With two or more source streams, their units are matched into frame sets in this mode.
    std::optional<rtsp_packet_merger_t::merge_mode_t> merge_mode;
    std::size_t merge_buffer_size = 10;
};

// The receiving end of the RTP pipeline of a group of live streams: per source stream a payload
// defragmenter, optionally one merger across them, packetizers, and time tracking that gives
// every frame its sender time. Everything that feeds it runs under one lock, the sinks included;
// sinks must not call back into it.
class rtsp_consumer_t {
public:
    using settings_t = rtsp_consumer_settings_t;
    using sink_t = rtsp_packetizer_t::sink_t;

    struct callbacks_t {
        // Sees every reassembled unit just before its packetizer.
        std::function<void(const rtsp_packet_t&)> on_packet;
        std::function<void()> on_reset;
        // Sees every medium a packetizer accepted, once per sink that it feeds. Initialised, so
        // that callbacks of the first two members alone stay complete.
        std::function<void(const sdp_t::medium_t&)> on_medium = {};
    };

    rtsp_consumer_t(std::size_t num_streams, std::vector<sink_t> sinks, rtsp_packetizer_config_t config,
                    callbacks_t callbacks, settings_t settings);
    rtsp_consumer_t(const rtsp_consumer_t&) = delete;
    rtsp_consumer_t& operator=(const rtsp_consumer_t&) = delete;
    ~rtsp_consumer_t();

    // The medium of source stream `index`; throws for a medium without a clock rate.
    void push(sdp_t::medium_t medium, std::size_t index);
    // Throws "packet before medium" when the stream's medium has not arrived.
    void push(std::shared_ptr<const std::vector<rtp_packet_t>> packets, std::size_t index);
    // A reassembled unit of source stream `index`.
    void push(rtsp_packet_t packet, std::size_t index);

    // The newest sender time per sink.
    std::vector<std::optional<system_time_t>> stream_heads() const;
    // The earliest of them; none while a sink has none (or there are no sinks).
    std::optional<system_time_t> earliest_stream_head() const;
    void stop();

    std::size_t num_packetizers() const { return _packetizers.size(); }
    std::size_t num_time_trackers() const { return _time_trackers.size(); }
    bool has_merger() const { return _merger != nullptr; }

private:
    void route(rtsp_packet_t packet, std::size_t index);
    void process(rtsp_packet_t packet, std::size_t index);
    // Each sink's frames get their sender times, and its accepted media reach the callbacks.
    std::vector<sink_t> wrap_sinks(std::vector<sink_t> sinks);
    void track_time(std::size_t sink, std::optional<raw_media_frame_t>& frame);

    std::mutex _mutex;
    mutable std::mutex _heads_mutex;
    bool _stopped = false;
    settings_t _settings;
    std::vector<std::unique_ptr<rtp_payload_defragmenter_t>> _defragmenters;
    std::unique_ptr<rtsp_packet_merger_t> _merger;
    std::vector<std::unique_ptr<rtsp_packetizer_t>> _packetizers;
    std::vector<rtp_time_tracker_t> _time_trackers;
    std::vector<std::optional<system_time_t>> _stream_heads;
    callbacks_t _callbacks;
};

} // namespace my_rtsp
