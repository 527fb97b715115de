/*
 * Decodes H.264 or HEVC samples with libavcodec and converts each picture to BGRA for the
 * callback. A sample is copied into the session's packet and sent to the codec; receive_frames
 * then drains whatever is ready, and output converts and delivers it, all within the submitting
 * call. Packet, frame, scaler and pending durations are reused between calls without a lock, so
 * calls on one session must not overlap. Finishing or flushing readies the codec for a new start,
 * while invalidating frees it, and a null codec marks the session as ended.
 */
#include "platform/video_toolbox/decompression_session.hpp"

#include <chrono>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace platform::video {

namespace {

// Samples whose pictures are still awaited: the decoder holds a few for reordering at most.
constexpr std::size_t max_pending_durations = 64;

std::int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// The YUVJ formats mean full range by themselves, whatever the range field says. For other formats
// an unspecified range counts as limited.
bool full_range(const AVFrame* frame) {
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

// Unspecified and BT.601 streams both land in the default, which is swscale's BT.601 matrix.
int colour_matrix(const AVFrame* frame) {
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    default:
        return SWS_CS_DEFAULT;
    }
}

} // namespace

// Invalidating leaves the description in place, so its reference is given up only here.
decompression_session_t::~decompression_session_t() {
    release_codec();
    if (_description)
        media::ref_traits_t<media::format_description_t>::release(_description, {});
}

// Runs on invalidation and again on destruction, so it must bear repeating. The libavcodec and
// libavutil calls accept null and null the pointers themselves; sws_freeContext takes its pointer
// by value, hence the reset by hand. Freeing the codec context frees its extradata too.
void decompression_session_t::release_codec() {
    avcodec_free_context(&_codec);
    av_packet_free(&_packet);
    av_frame_free(&_frame);
    sws_freeContext(_scaler);
    _scaler = nullptr;
    _durations.clear();
}

// Calls back exactly once per frame, with a null picture when the scaler or the buffer cannot be
// made. The picture's reference is dropped after the callback, so a callee that wants to keep it
// must retain it.
void decompression_session_t::output(void* frame_reference, AVFrame* frame) {
    const auto started = std::chrono::steady_clock::now();
    // The picture's own sample time, as the platform's decoder reports it: libavcodec's best guess
    // swaps in decode times once two pictures share a time, which moves every later picture off
    // its sample's time.
    const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    std::int64_t duration = 0;
    // lower_bound finds the earliest submitted of equal times, which find does not promise. Two
    // samples at time 100 with durations 10 and 20 hand out 10 first, then 20. Without a match the
    // duration stays 0.
    if (const auto found = _durations.lower_bound(pts); found != _durations.end() && found->first == pts) {
        duration = found->second;
        _durations.erase(found);
    }
    const auto width = static_cast<std::uint32_t>(frame->width);
    const auto height = static_cast<std::uint32_t>(frame->height);
    // Source and destination have the same size, so only the format changes. When the parameters
    // differ from the last frame's, this call frees the old context, so _scaler must not be used
    // again until it is assigned below.
    SwsContext* scaler = sws_getCachedContext(
        _scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
        frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Failures in making the picture are the callback's to report; the submission went well.
    if (scaler == nullptr) {
        _scaler = nullptr; // a failed cached context has freed the old one
        _callback(frame_reference, status_decoder_malfunction, nullptr, {pts, _timescale},
                  {duration, _timescale});
        return;
    }
    // The stream's own matrix and range, into full-range RGB; set again only when they change.
    const colour_setup_t setup{colour_matrix(frame), full_range(frame)};
    // The initial matrix of -1 matches no real one, so the first frame always sets the colours. In
    // the call, 0 leaves brightness alone and 1 << 16 is 1.0 in fixed point for contrast and
    // saturation.
    if (scaler != _scaler || setup != _colour_setup) {
        sws_setColorspaceDetails(scaler, sws_getCoefficients(setup.matrix), setup.full_range ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        _colour_setup = setup;
    }
    _scaler = scaler;
    pixel_buffer_t* image = nullptr;
    if (const status_t status = pixel_buffer_create(width, height, pixel_format_bgra, _pool, &image)) {
        _callback(frame_reference, status, nullptr, {pts, _timescale}, {duration, _timescale});
        return;
    }
    // BGRA is packed into one plane, so the other destinations stay null. The stride must be the
    // buffer's own, as rows are padded: 100 pixels take 400 bytes in a row of 448.
    auto* plane = image->mutable_plane(0);
    std::uint8_t* destination[4] = {plane->base, nullptr, nullptr, nullptr};
    int destination_stride[4] = {static_cast<int>(plane->bytes_per_row), 0, 0, 0};
    sws_scale(_scaler, frame->data, frame->linesize, 0, frame->height, destination, destination_stride);
    // Taken before the callback, so the callee's time is not counted; failed pictures are not
    // counted either.
    _statistics.convert_ns += elapsed_ns(started);
    ++_statistics.frames;
    _callback(frame_reference, media::status_ok, image, {pts, _timescale}, {duration, _timescale});
    media::ref_traits_t<pixel_buffer_t>::release(image, {});
}

// One packet may yield no picture or several, so this loops until the codec wants more input or is
// drained; both are normal ends. A picture held back from an earlier sample is reported with the
// reference of the call that released it. On an error, pictures already delivered stay delivered.
status_t decompression_session_t::receive_frames(void* frame_reference) {
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        const int received = avcodec_receive_frame(_codec, _frame);
        _statistics.decode_ns += elapsed_ns(started);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return media::status_ok;
        if (received < 0)
            return status_bad_data;
        output(frame_reference, _frame);
        av_frame_unref(_frame);
    }
}

status_t decompression_session_create(media::format_description_t* description, output_callback_t callback,
                                      decompression_session_t** out) {
    return decompression_session_create(description, callback, nullptr, out);
}

// Writes *out only on success. A null pool keeps the one the session made for itself.
status_t decompression_session_create(media::format_description_t* description, output_callback_t callback,
                                      std::shared_ptr<pixel_storage_pool_t> pool,
                                      decompression_session_t** out) {
    if (description == nullptr || callback == nullptr || out == nullptr)
        return media::status_invalid_argument;
    const AVCodec* codec = avcodec_find_decoder(
        description->codec() == media::video_codec_t::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (codec == nullptr)
        return status_decoder_malfunction;
    auto* session = new (std::nothrow) decompression_session_t();
    if (session == nullptr)
        return media::status_out_of_memory;
    if (pool)
        session->_pool = std::move(pool);
    // Retained before anything can fail, because the destructor releases the description on each
    // later error path.
    description->retain();
    session->_description = description;
    session->_callback = callback;
    session->_codec = avcodec_alloc_context3(codec);
    session->_packet = av_packet_alloc();
    session->_frame = av_frame_alloc();
    const auto configuration = description->decoder_configuration();
    if (session->_codec == nullptr || session->_packet == nullptr || session->_frame == nullptr) {
        media::ref_traits_t<decompression_session_t>::release(session, {});
        return media::status_out_of_memory;
    }
    // The buffer must come from libavutil's allocator, since the codec context frees it. The
    // zeroed padding is there because bitstream readers may read past the end; extradata_size
    // leaves it out.
    session->_codec->extradata =
        static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (session->_codec->extradata == nullptr) {
        media::ref_traits_t<decompression_session_t>::release(session, {});
        return media::status_out_of_memory;
    }
    std::memcpy(session->_codec->extradata, configuration.data(), configuration.size());
    session->_codec->extradata_size = static_cast<int>(configuration.size());
    // One thread and no frame threading: a picture leaves as soon as its reordering allows.
    session->_codec->thread_count = 1;
    session->_codec->thread_type = 0;
    // Opening reads the extradata and thread settings, so both must be set before. A configuration
    // the decoder refuses shows up here as bad data.
    if (avcodec_open2(session->_codec, codec, nullptr) < 0) {
        media::ref_traits_t<decompression_session_t>::release(session, {});
        return status_bad_data;
    }
    *out = session;
    return media::status_ok;
}

// Contents are compared when the pointers differ, so a fresh description with equal parameters is
// accepted. An invalidated session accepts none.
bool decompression_session_can_accept_format_description(decompression_session_t* session,
                                                         media::format_description_t* description) {
    if (session == nullptr || description == nullptr || session->_codec == nullptr)
        return false;
    const auto* own = session->_description;
    return own == description || (own->codec() == description->codec() &&
                                  own->nal_length_size() == description->nal_length_size() &&
                                  own->parameter_sets() == description->parameter_sets());
}

status_t decompression_session_decode_frame(decompression_session_t* session, media::sample_buffer_t* sample,
                                            void* frame_reference) {
    if (session == nullptr || sample == nullptr)
        return media::status_invalid_argument;
    if (session->_codec == nullptr)
        return status_invalid_session;
    const auto& timing = sample->timing();
    AVPacket* packet = session->_packet;
    // av_new_packet adds the padding the decoder needs, and the copy frees the sample from having
    // to outlive the call.
    if (av_new_packet(packet, static_cast<int>(sample->size())) < 0)
        return media::status_out_of_memory;
    std::memcpy(packet->data, sample->data(), sample->size());
    packet->pts = timing.presentation_time.value;
    // A decode timescale of 0 marks a missing decode time; the presentation time then stands in.
    packet->dts =
        timing.decode_time.timescale != 0 ? timing.decode_time.value : timing.presentation_time.value;
    packet->duration = timing.duration.value;
    // One timescale serves the whole session and is stamped on held-back pictures too, so a
    // stream's samples must share it.
    session->_timescale = timing.presentation_time.timescale;
    // Stored before sending, as the picture may come out within this same call. Samples that never
    // give a picture would pile up, so a 65th entry pushes out the one with the lowest time.
    session->_durations.emplace(packet->pts, timing.duration.value);
    while (session->_durations.size() > max_pending_durations)
        session->_durations.erase(session->_durations.begin());
    const auto started = std::chrono::steady_clock::now();
    const int sent = avcodec_send_packet(session->_codec, packet);
    session->_statistics.decode_ns += elapsed_ns(started);
    av_packet_unref(packet);
    // Invalid data does not end the call here: pictures that are already complete are handed out
    // first, then the bad sample is reported.
    if (sent < 0 && sent != AVERROR_INVALIDDATA)
        return status_decoder_malfunction;
    const status_t status = session->receive_frames(frame_reference);
    if (sent == AVERROR_INVALIDDATA)
        return status_bad_data;
    return status;
}

status_t decompression_session_finish_delayed_frames(decompression_session_t* session,
                                                     void* frame_reference) {
    if (session == nullptr)
        return media::status_invalid_argument;
    if (session->_codec == nullptr)
        return status_invalid_session;
    // A null packet starts draining, and AVERROR_EOF only says that draining had already begun. A
    // drained codec takes no more packets until it is flushed, so the flush below runs even when
    // draining failed.
    const int sent = avcodec_send_packet(session->_codec, nullptr);
    const status_t status = sent < 0 && sent != AVERROR_EOF ? status_decoder_malfunction
                                                            : session->receive_frames(frame_reference);
    avcodec_flush_buffers(session->_codec);
    session->_durations.clear();
    return status;
}

status_t decompression_session_flush(decompression_session_t* session) {
    if (session == nullptr)
        return media::status_invalid_argument;
    if (session->_codec == nullptr)
        return status_invalid_session;
    avcodec_flush_buffers(session->_codec);
    // Durations of dropped pictures must go too, or after a jump back a sample with the same time
    // would be given the old entry.
    session->_durations.clear();
    return media::status_ok;
}

void decompression_session_invalidate(decompression_session_t* session) {
    if (session != nullptr)
        session->release_codec();
}

} // namespace platform::video
