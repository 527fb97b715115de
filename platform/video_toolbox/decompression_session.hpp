#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/core_media/format_description.hpp"
#include "platform/core_media/sample_buffer.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform::video {

// What the platform answers for a session that was invalidated or lost.
inline constexpr status_t status_invalid_session = -12903;
inline constexpr status_t status_decoder_malfunction = -12911;
inline constexpr status_t status_bad_data = -12909;

// Called for each decoded picture on the thread that submitted a sample: the submission's frame
// reference, the status, the picture (null when dropped or failed; the callee retains what it
// keeps), and the picture's presentation time and duration in its sample's timescale.
using output_callback_t = void (*)(void* frame_reference, status_t status, pixel_buffer_t* image,
                                   media::media_time_t presentation_time, media::media_time_t duration);

// Time spent in a session's own work since it was made, for measurements.
struct session_statistics_t {
    std::int64_t decode_ns = 0;
    std::int64_t convert_ns = 0;
    std::int64_t frames = 0;
};

// Decodes the samples of one stream on the calling thread, one thread per session, into BGRA
// pixel buffers. Pictures come out in presentation order, possibly during a later submission.
class decompression_session_t : public media::ref_counted_t {
public:
    ~decompression_session_t() override;
    const session_statistics_t& statistics() const { return _statistics; }

private:
    friend status_t decompression_session_create(media::format_description_t*, output_callback_t,
                                                 std::shared_ptr<pixel_storage_pool_t>,
                                                 decompression_session_t**);
    friend bool decompression_session_can_accept_format_description(decompression_session_t*,
                                                                    media::format_description_t*);
    friend status_t decompression_session_decode_frame(decompression_session_t*, media::sample_buffer_t*,
                                                       void*);
    friend status_t decompression_session_finish_delayed_frames(decompression_session_t*, void*);
    friend status_t decompression_session_flush(decompression_session_t*);
    friend void decompression_session_invalidate(decompression_session_t*);
    decompression_session_t() = default;

    status_t receive_frames(void* frame_reference);
    void output(void* frame_reference, AVFrame* frame);
    void release_codec();

    media::format_description_t* _description = nullptr;
    output_callback_t _callback = nullptr;
    AVCodecContext* _codec = nullptr;
    AVPacket* _packet = nullptr;
    AVFrame* _frame = nullptr;
    SwsContext* _scaler = nullptr;
    struct colour_setup_t {
        int matrix = -1;
        bool full_range = false;
        friend bool operator==(const colour_setup_t&, const colour_setup_t&) = default;
    };
    colour_setup_t _colour_setup;
    std::int32_t _timescale = 0;
    // Durations by presentation time of samples still inside the decoder, a few at most.
    // By presentation time; equal times (a muxer's fault) stay apart, the earliest submitted first.
    std::multimap<std::int64_t, std::int64_t> _durations;
    std::shared_ptr<pixel_storage_pool_t> _pool = std::make_shared<pixel_storage_pool_t>();
    session_statistics_t _statistics;
};

status_t decompression_session_create(media::format_description_t* description, output_callback_t callback,
                                      decompression_session_t** out);
// Pictures take their storage from the pool, which may give memory a renderer reads in place.
status_t decompression_session_create(media::format_description_t* description, output_callback_t callback,
                                      std::shared_ptr<pixel_storage_pool_t> pool,
                                      decompression_session_t** out);
// Same codec, parameter sets and length-field size: the session decodes the description's samples.
bool decompression_session_can_accept_format_description(decompression_session_t* session,
                                                         media::format_description_t* description);
// Decodes one sample and calls back for each picture that became ready.
status_t decompression_session_decode_frame(decompression_session_t* session, media::sample_buffer_t* sample,
                                            void* frame_reference);
// Hands out the pictures still held for reordering, then makes the session ready for a new start.
status_t decompression_session_finish_delayed_frames(decompression_session_t* session, void* frame_reference);
// Drops the pictures still held; the next sample should be a key frame.
status_t decompression_session_flush(decompression_session_t* session);
// Ends decoding for good; later submissions return status_invalid_session.
void decompression_session_invalidate(decompression_session_t* session);

} // namespace platform::video
