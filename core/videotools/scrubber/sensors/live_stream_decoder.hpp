#pragma once

// The live multi-camera decoder of one view: a stream-relay client per relay endpoint, their RTP
// reassembled by one video consumer (and one audio consumer when audio is wanted), one decoder and
// one decoding thread per video stream, and the decoded streams lined up by sender time in a
// merger, whose frame sets the render thread pops.
//
// Threads: one I/O thread per endpoint runs its client, the consumers and the decoder sinks; one
// decoding thread per video stream moves decoded frames into the merger; the render thread pops.
// A consumer's lock may be held when `_mutex` is taken (timing updates), never the reverse.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "networking/transport/server_config.hpp"
#include "schemas/camera.hpp"
#include "schemas/source_preview.hpp"
#include "schemas/stream.hpp"
#include "schemas/view.hpp"
#include "videotools/decoded_audio.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/my_rtsp/rtsp_packet_merger.hpp"
#include "videotools/my_rtsp/rtsp_packet_sink.hpp"
#include "videotools/my_rtsp/rtsp_packetizer.hpp"
#include "videotools/my_rtsp/sdp.hpp"
#include "videotools/my_rtsp/timing.hpp"
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"
#include "videotools/scrubber/decode/multistream_player_config.hpp"
#include "videotools/scrubber/decode/rtsp_endpoint_description.hpp"
#include "videotools/scrubber/decode/video_stream_decoder.hpp"
#include "videotools/scrubber/frames/color_texture_info.hpp"
#include "videotools/scrubber/frames/render_context.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"
#include "videotools/scrubber/frames/video_stream_merger.hpp"

namespace boost::asio {
class io_context;
}

namespace my_rtsp {
class rtsp_consumer_t;
class rtsp_stats_out_t;
class websocket_client_t;
} // namespace my_rtsp

namespace korvane {

class deadline_timer_t;
class io_context_pool_t;

class live_stream_decoder_t : public std::enable_shared_from_this<live_stream_decoder_t> {
public:
    using texture_reference_t = VkDescriptorImageInfo;
    using merger_t = video_stream_merger_t<texture_reference_t>;
    using video_frame_t = frame_ptr_t<texture_reference_t>;
    using system_time_t = my_rtsp::system_time_t;
    using media_kind_t = my_rtsp::sdp_t::medium_t::kind_t;

    struct metadata_t {
        server_config_t server_config;
        schemas::view_t view;
        std::vector<rtsp_endpoint_description_t> rtsp_endpoints;
        std::optional<my_rtsp::rtsp_packet_merger_t::merge_mode_t> merge_mode;
        bool has_audio = false;

        // Throws std::out_of_range without endpoints.
        std::size_t num_video_streams() const;
        std::size_t num_video_streams(std::size_t endpoint) const;
        bool has_audio_stream(std::size_t endpoint) const;
        std::size_t num_video_endpoints() const;
    };

    struct log_paths_t {
        std::optional<std::filesystem::path> video_stats_path;
        std::optional<std::filesystem::path> audio_stats_path;
    };

    struct frame_t {
        system_time_t time;
        // One per video stream, in global stream order.
        std::vector<video_frame_t> frames;
        std::optional<decoded_audio_t> audio;
    };

    enum class stream_stage_t { pre_decoder = 0, pre_merger = 1 };

    struct stream_timing_t {
        std::optional<my_rtsp::timing_t> pre_decoder;
        std::optional<my_rtsp::timing_t> pre_merger;
    };

    // The first frame of a stream with both a presentation and a sender time.
    struct start_times_t {
        pts_t pts;
        system_time_t ntp_time;
    };

    // What makes the decoders; an empty one makes the platform's.
    struct decoder_makers_t {
        std::function<std::unique_ptr<video_stream_decoder_t>(const frame_context_t<texture_reference_t>&,
                                                              decoder_config_t, std::size_t)>
            video;
        std::function<std::unique_ptr<audio_stream_decoder_t>()> audio;
    };

    // The video stream names the view wants: its preview stream's own name or its concatenated
    // streams when asked for, else the view's streams.
    static std::vector<std::string> get_video_stream_names(const std::vector<schemas::stream_t>& streams,
                                                           const schemas::view_t& view, bool use_preview);
    // Throws when a wanted stream is on no source.
    static metadata_t make_metadata(server_config_t server_config, schemas::view_t view,
                                    const std::vector<schemas::camera_t>& cameras,
                                    const std::vector<schemas::stream_t>& streams,
                                    const std::vector<schemas::source_preview_t>& sources, bool use_preview,
                                    std::optional<std::string> audio_stream);
    // Packet merging by the maker of the one source that carries every wanted stream.
    static std::optional<my_rtsp::rtsp_packet_merger_t::merge_mode_t>
    merge_mode(const std::vector<schemas::source_preview_t>& sources, const std::vector<std::string>& names);

    // Started: its clients connect at once. Throws what construction or the start throws, with
    // nothing left running.
    static std::shared_ptr<live_stream_decoder_t> create(metadata_t metadata,
                                                         vulkan::render_context_t context,
                                                         multistream_player_config_t config,
                                                         log_paths_t log_paths, decoder_makers_t makers = {});

    // Rewrites the sender time so that it advances with the presentation time from the stream's
    // first frame that has both; throws "optional" for a frame that cannot be placed.
    static void fix_ntp_time(my_rtsp::timing_t& timing, std::optional<start_times_t>& start_times);

    live_stream_decoder_t(const live_stream_decoder_t&) = delete;
    live_stream_decoder_t& operator=(const live_stream_decoder_t&) = delete;
    ~live_stream_decoder_t();

    // From one thread only. Never waits for video when `block` is false; with audio, waits a few
    // milliseconds at most for the first audio and answers nothing until it has come.
    std::optional<frame_t> next_frame(std::chrono::microseconds step, bool block,
                                      std::chrono::microseconds offset);
    std::optional<frame_t> next_video_frame(std::chrono::microseconds step, bool block,
                                            std::chrono::microseconds offset);
    // The earliest of the streams' newest sender times; absent while a stream has none.
    std::optional<system_time_t> stream_head() const;
    const merger_t& merger() const { return _merger; }
    const metadata_t& metadata() const { return _metadata; }
    std::vector<stream_timing_t> get_stream_timings() const;
    // Client failures and the RTP packets lost so far, also by clients already replaced.
    std::uint64_t num_network_issues() const;
    // What a display refresh reads of the decoder's health on every refresh, taken together.
    struct health_t {
        std::vector<stream_timing_t> timings;
        std::uint64_t network_issues = 0;
        std::uint64_t frames_dropped = 0;
    };
    // Under one lock, into the caller's snapshot, whose vector keeps its room.
    void get_health(health_t& into) const;
    std::uint64_t num_decoder_frames_dropped() const { return _frames_dropped.load(); }
    void stop();

    // The half-open range of global video stream numbers of an endpoint.
    std::pair<std::size_t, std::size_t> stream_indices(std::size_t endpoint) const;

    // The sink an endpoint's relay client is handed for the description, made as on its
    // announcement: the way in for captured relay frames fed without a connection (benchmarks).
    my_rtsp::rtsp_packet_sink_t client_sink(std::size_t endpoint, const my_rtsp::sdp_t& description) {
        return announce(endpoint, description);
    }

private:
    struct private_t {};

public:
    live_stream_decoder_t(private_t, metadata_t metadata, const vulkan::render_context_t& context,
                          multistream_player_config_t config, log_paths_t log_paths, decoder_makers_t makers);

private:
    using packet_sink_t = my_rtsp::rtsp_packet_sink_t;
    using consumer_sink_t = my_rtsp::rtsp_packetizer_t::sink_t;

    void start();
    void start_client(std::size_t endpoint);
    void on_client_failure(std::size_t endpoint, const std::string& text);
    packet_sink_t announce(std::size_t endpoint, const my_rtsp::sdp_t& description);
    std::optional<packet_sink_t> make_video_client_sink(std::size_t endpoint,
                                                        const my_rtsp::sdp_t& description);
    packet_sink_t make_audio_client_sink(std::size_t endpoint, const my_rtsp::sdp_t& description);
    std::vector<consumer_sink_t> make_video_consumer_sinks(std::size_t endpoint);
    consumer_sink_t make_audio_consumer_sink();
    void on_video_frame(std::size_t stream, std::optional<my_rtsp::raw_media_frame_t> frame);
    void on_audio_frame(std::optional<my_rtsp::raw_media_frame_t> frame);
    void run_decoding_thread(std::size_t stream);
    void update_stream_timing(std::size_t stream, stream_stage_t stage, const my_rtsp::timing_t& timing);
    // A consumer error costs the batch, logged at most once a second per endpoint.
    void log_consumer_error(std::size_t endpoint, const char* kind, const std::string& text);
    const std::string& endpoint_name(std::size_t endpoint) const;
    // With `_mutex` held.
    std::uint64_t unsafe_network_issues() const;
    bool audio_started();

    metadata_t _metadata;
    log_paths_t _log_paths;
    std::vector<std::optional<start_times_t>> _video_start_times;
    std::optional<start_times_t> _audio_start_times;
    // The AudioSpecificConfig of an AAC stream, whose frames get ADTS headers; the audio consumer's.
    std::optional<std::vector<std::uint8_t>> _aac_config;
    std::vector<stream_timing_t> _timings;
    server_config_t _server_config;
    // The video consumer's source stream of each endpoint: its position among those with video.
    std::vector<std::size_t> _video_sources;
    std::unique_ptr<my_rtsp::rtsp_consumer_t> _video_consumer;
    std::unique_ptr<my_rtsp::rtsp_consumer_t> _audio_consumer;
    std::vector<std::unique_ptr<video_stream_decoder_t>> _decoders;
    std::unique_ptr<audio_stream_decoder_t> _audio_decoder;
    merger_t _merger;
    std::vector<std::jthread> _decoder_threads;
    std::unique_ptr<io_context_pool_t> _io_pool;
    std::vector<std::unique_ptr<deadline_timer_t>> _reconnect_timers;
    std::vector<std::shared_ptr<my_rtsp::websocket_client_t>> _clients;
    std::atomic<bool> _stopped{false};
    std::atomic<std::uint64_t> _network_issues{0};
    // Lost packets of clients that were replaced.
    std::uint64_t _retained_lost_packets = 0;
    std::atomic<std::uint64_t> _frames_dropped{0};
    mutable std::mutex _mutex;
    // When each endpoint last logged a consumer error, in microseconds of the steady clock.
    std::unique_ptr<std::atomic<std::int64_t>[]> _last_error_log;
    // Set once audio has reached the audio decoder; the render thread waits on it briefly.
    std::mutex _audio_mutex;
    std::condition_variable _audio_arrived;
    bool _audio_pushed = false;
    // The render thread's own: the audio decoder has answered once.
    bool _audio_ready = false;
    std::unique_ptr<my_rtsp::rtsp_stats_out_t> _video_stats;
    std::unique_ptr<my_rtsp::rtsp_stats_out_t> _audio_stats;
};

} // namespace korvane
