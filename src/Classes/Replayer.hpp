#pragma once

// The playback clock of the view a recorded session shows. Each display refresh asks it for the
// frame after the time since the previous refresh: it steps the video player, takes one entry per
// camera stream, gives the frame the time all entries share and adds the tracked items and the
// colour calibration at the playback position. It keeps seeks inside the view, keeps time by
// itself while the video is suspended, reports buffering, lag and end of stream, and feeds the
// audio output with the recorded audio, decoded ahead on a thread of its own while playing.
//
// Lock order: the audio mutex, then the position mutex, then the scrubber's mutex. The tracking
// mutex is taken last and alone, around the tracking reader.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Classes/NewScrubber.hpp"
#include "networking/recording/recording_data_source.hpp"
#include "networking/transport/jthread.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/recording.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/containers/FIFO_buffer.hpp"
#include "utils/fixed_point.hpp"
#include "utils/locked_object.hpp"
#include "videotools/decoded_audio.hpp"
#include "videotools/scrubber/playback/audio_provider.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"
#include "videotools/scrubber/sensors/color_calibration_reader.hpp"
#include "videotools/scrubber/sensors/multi_sensor_stream_reader.hpp"

namespace my_vulkan {
class device_t;
}

// What one refresh shows.
struct replayer_frame_t {
    // Per tracking stream, in the reader's order: its items with their history (nothing where the
    // stream has nothing at the time), and beside them the streams' descriptions.
    using tracking_t =
        std::pair<korvane::multi_sensor_stream_reader_t::frame_with_history_t,
                  std::vector<std::optional<korvane::schemas::recording_t::tracking_stream_t>>>;

    korvane::time_point_t time;
    // One entry per video stream, in the order of the video providers.
    NewScrubber::frames_type frames;
    tracking_t tracking;
    std::optional<korvane::schemas::color_calibration_t> color_calibration;
};

class Replayer {
public:
    using sensor_source_t = korvane::recording_data_source_t::sensor_source_t;
    using audio_queue_t = FIFO_buffer<korvane::decoded_audio_t>;

    // Builds the video player over the video providers, sought to `time` seconds of recording time
    // (not limited to the view), the tracking reader over the tracking providers in their order
    // and the colour reader when there is a colour provider.
    Replayer(std::vector<korvane::segment_provider_t> video_providers,
             std::vector<sensor_source_t> tracking_providers,
             std::optional<korvane::segment_provider_t> color_calibration_provider, float max_offset,
             float time, float duration, my_vulkan::device_t& device, unsigned depth);
    // The same over a scrubber built by the caller, already sought; the video providers only give
    // the available time.
    Replayer(std::unique_ptr<NewScrubber> scrubber, std::vector<korvane::segment_provider_t> video_providers,
             std::vector<sensor_source_t> tracking_providers,
             std::optional<korvane::segment_provider_t> color_calibration_provider, float max_offset,
             float duration);
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;
    ~Replayer();

    // Its entries come last in the tracking lists of later frames.
    void addTrackingStream(sensor_source_t source);

    // The frame after a step of `seconds` since the previous refresh; nothing when there is
    // nothing new to show (buffering, an error of the video player, no shared interval).
    std::optional<replayer_frame_t> frameAfterTime(float seconds);

    void play();
    void pause();
    float get_rate() const;
    void set_rate(float rate);
    bool is_playing() const;

    void seekToViewTime(float seconds, bool with_cache);
    void seekToRecordingTime(float seconds, bool with_cache);
    // Limits recording time to the view and the data at hand, 0.1 s inside either end.
    float ensure_time_within_bounds(float seconds) const;
    // The earliest end of the video streams that have a duration, in recording time.
    float max_available_playback_time() const;
    float max_available_recording_time() const;
    float position_in_recording_time() const;
    korvane::time_point_t current_time() const;
    float duration() const { return _duration; }
    float getViewTimeOffset() const { return _max_offset; }

    // While the video is suspended the clock keeps the position by itself and neither asks the
    // video player for frames nor seeks it. Each answers whether it changed the suspension.
    bool suspendVideo();
    bool resumeVideo();
    void willResumeVideo();

    bool isVideoBuffering() const;
    bool isTrackingBuffering() const;
    bool isBuffering() const;
    bool isLagging() const;
    bool isPlayheadAtStreamEnd() const;

    // The recorded audio feed: one stream at a time, decoded ahead into a queue while playing.
    void setAudioStream(korvane::segment_provider_t provider);
    void removeAudioStream();
    void startAudio();
    void stopAudio();
    bool isAudioBuffering() const;
    std::optional<korvane::decoded_audio_t::format_t> audioFormat() const;
    // From the audio output's callback thread: the next decoded block while playing, else a
    // tenth of a second of silence; nothing before the format is known. Never waits for a block.
    std::optional<korvane::decoded_audio_t> audioAfterTime(float unused);
    // The start of the block last handed out, 90 kHz.
    std::optional<korvane::time_point_t> audioPosition() const;

    void destroy();
    void cleanup();

    // How many blocks the decoding thread waits at.
    static constexpr std::uint64_t audio_queue_capacity = 10;
    static constexpr std::uint64_t silence_stock = 4;

private:
    // The tracking answer at the current time, taking the one asked last when that was for the
    // same time; either way the next call asks anew.
    bool tracking_buffering_once();
    void unsafe_will_resume_video();
    void unsafe_stop_audio();
    void stock_silence();
    bool is_suspended() const;

    std::unique_ptr<NewScrubber> scrubber;
    float _max_offset;
    float _duration;
    std::vector<korvane::segment_provider_t> _video_providers;
    std::unique_ptr<korvane::multi_sensor_stream_reader_t> _tracking_data_reader;
    // The reader has no lock of its own: streams are added on the main thread while the refresh
    // thread reads.
    mutable std::mutex _tracking_mutex;
    // The last tracking answer and the time it was for, under the tracking mutex: a refresh asks
    // for its indicators and again for its step at the same time, and asking walks every tracking
    // segment near it. A segment arriving between the two is seen by the next refresh.
    mutable std::optional<std::pair<korvane::time_point_t, bool>> _tracking_buffering;
    std::optional<korvane::seek_error_t> seek_error;
    std::optional<korvane::time_point_t> _suspended_playhead;
    mutable std::mutex _position_mutex;
    mutable std::mutex _audio_mutex;
    std::unique_ptr<korvane::audio_provider_t> _audio_provider;
    // One queue for the clock's life, reopened by each start: the audio output's pull reads it
    // without the audio mutex, which a start or stop holds across a seek or a join.
    audio_queue_t _audio_fifo{audio_queue_capacity};
    // Silence made ahead on the refresh thread, so that a pull while paused allocates nothing.
    audio_queue_t _silence{silence_stock};
    std::optional<korvane::jthread> _audio_decoder_thread;
    // What the pull reads instead of asking the scrubber, whose mutex a seek may hold.
    std::atomic<bool> _playing{false};
    korvane::locked_object_t<std::optional<korvane::decoded_audio_t::format_t>> _audio_format;
    korvane::locked_object_t<std::optional<korvane::time_point_t>> _audio_position;
    std::unique_ptr<korvane::color_calibration_reader_t> _color_reader;
    std::atomic<bool> _destroyed{false};
};
