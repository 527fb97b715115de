/*
 * Feeds access units to a decompression session and hands out its pictures in presentation order.
 * decode pulls units through decode_internal until the reorder buffer has the frame it expects, or
 * drains the session when the source is dry. Each submission first records the unit's timing under
 * its presentation time; the session's callback takes it back, has the frame maker build the frame
 * and pushes that into the buffer. A session must exist before anything is submitted, so a format
 * description has to arrive with or before the first sample data.
 */
#include "videotools/scrubber/decode/core_video_decoder.hpp"

#include <boost/format.hpp>
#include <chrono>
#include <exception>

#include "utils/log.hpp"
#include "utils/osx/check_err.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace media = platform::media;
namespace video = platform::video;

namespace {

// Timings of units whose pictures never came (dropped by the decoder) are forgotten past this.
constexpr std::size_t max_pending_timings = 32;

// A picture the session gave but no frame could be made of.
constexpr media::status_t status_frame_failed = media::fourcc('f', 'r', 'm', '!');

} // namespace

// One per submission, on the submitting thread's stack; the session calls back inside the submit.
struct decoder_callback_t {
    core_video_decoder_t* decoder;
    // Carries a failure out of the callback; the submitting method checks it once the session's
    // call has returned.
    media::status_t status = media::status_ok;

    static void output(void* reference, media::status_t status, video::pixel_buffer_t* image,
                       media::media_time_t presentation_time, media::media_time_t duration) {
        auto& context = *static_cast<decoder_callback_t*>(reference);
        auto& decoder = *context.decoder;
        my_rtsp::timing_t timing;
        // Among equal times this finds the earliest submitted entry. It is removed before the
        // status and image are looked at, so a failed or missing picture leaves no timing behind.
        if (const auto found = decoder._timings.lower_bound(presentation_time.value);
            found != decoder._timings.end() && found->first == presentation_time.value) {
            timing = std::move(found->second);
            decoder._timings.erase(found);
        }
        if (status != media::status_ok) {
            context.status = status;
            return;
        }
        if (image == nullptr)
            return;
        // Nothing may leave the session's call: a failure becomes the callback's status.
        try {
            auto frame = decoder._frame_maker->make_frame(
                pixel_buffer_guard_t(image, true),
                pts_interval_t{presentation_time.value, duration.value, presentation_time.timescale},
                std::move(timing));
            frame->frame_size = decoder._frame_size;
            decoder._reorder_buffer.push(std::move(frame));
        } catch (const std::exception& error) {
            log_message((boost::format("making a decoded frame failed: %s") % error.what()).str());
            context.status = status_frame_failed;
        }
    }
};

core_video_decoder_t::core_video_decoder_t(source_t source, decoder_config_t,
                                           std::shared_ptr<frame_maker_t> frame_maker)
    : _source(std::move(source)), _frame_maker(std::move(frame_maker)) {}

core_video_decoder_t::~core_video_decoder_t() {
    // The session goes before the frames it would call back with.
    _session = {};
    _frame_maker.reset();
}

// One call may feed several units or none. With frames 3000 long arriving as 0, 9000, 3000, 6000
// and each picture output during its own submit, four calls return 0, 3000, 6000, 9000 after
// feeding 1, 2, 1 and 0 units.
maybe_decoded_frame_ptr_t core_video_decoder_t::decode() {
    const auto started = std::chrono::steady_clock::now();
    auto [frame, fed] = next_in_order(
        _reorder_buffer, [this] { return decode_internal(); }, [this] { drain(); });
    if (!frame)
        return std::nullopt;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    TRACE2(boost::format("frame after %sms from %s packets") % elapsed.count() % fed);
    return decoded_frame_ptr_t(std::move(frame));
}

// False means only that the source had no unit, which makes next_in_order drain. Failures are
// thrown.
bool core_video_decoder_t::decode_internal() {
    auto unit = _source();
    if (!unit) {
        TRACE2("no packet");
        return false;
    }
    // Clearing also forgets the expected start, so the next picture pushed sets a new one.
    if (unit->discontinuity)
        _reorder_buffer.clear();
    // Comes before the session check because the first description is what creates the session.
    if (auto* description = unit->sample ? unit->sample.get()->format_description() : nullptr)
        prepare(description);
    if (!_session)
        throw session_uninitialized_t();
    // A unit without data still counts as fed, so the loop goes on to the next unit instead of
    // draining.
    if (!unit->sample || unit->sample.get()->size() == 0) {
        TRACE2("no samples");
        return true;
    }
    const auto pts = unit->sample.get()->timing().presentation_time.value;
    // Must precede the submit, since the callback looks the timing up during that call.
    _timings.emplace(pts, std::move(unit->timing));
    // The map is sorted by presentation time, so the lowest times are dropped first.
    while (_timings.size() > max_pending_timings)
        _timings.erase(_timings.begin());
    decoder_callback_t context{this};
    const media::status_t status =
        video::decompression_session_decode_frame(_session.get(), unit->sample.get(), &context);
    // The dead session is dropped, so later calls keep throwing until a unit brings a format
    // description and prepare makes a new one.
    if (status == video::status_invalid_session) {
        reset();
        throw session_uninitialized_t();
    }
    checkErr(status, "decompressing frame", decode_error_t::decoding_failed);
    checkErr(context.status, "decompressing frame (callback)", decode_error_t::decoding_failed);
    return true;
}

void core_video_decoder_t::drain() {
    if (!_session)
        return;
    decoder_callback_t context{this};
    const media::status_t status =
        video::decompression_session_finish_delayed_frames(_session.get(), &context);
    // Finishing has delivered what the session held, so leftover timings have no picture to come.
    // Clearing before the checks keeps them from surviving a throw.
    _timings.clear();
    checkErr(status, "decompressing frame", decode_error_t::decoding_failed);
    checkErr(context.status, "decompressing frame (callback)", decode_error_t::decoding_failed);
}

// The session itself is kept, so decoding can go on without a new format description.
void core_video_decoder_t::flush() {
    _reorder_buffer.clear();
    _timings.clear();
    if (_session)
        video::decompression_session_flush(_session.get());
}

// Frames already in the reorder buffer stay and can still be handed out.
void core_video_decoder_t::reset() {
    _session = {};
}

void core_video_decoder_t::prepare(media::format_description_t* description) {
    if (_session && video::decompression_session_can_accept_format_description(_session.get(), description))
        return;
    _frame_size = frame_size_t{description->width(), description->height()};
    TRACE2(boost::format("format %sx%s") % description->width() % description->height());
    video::decompression_session_t* created = nullptr;
    // Pictures go straight into the frame maker's memory, which its frames are shown from.
    checkErr(video::decompression_session_create(description, &decoder_callback_t::output,
                                                 _frame_maker->pixel_storage_pool(), &created),
             "creating the decompression session", decode_error_t::session_creation_failed);
    // The guard owns the new session and invalidates it when letting it go; assigning here also
    // gives up the previous one.
    _session = decompression_session_guard_t(created, false, [](video::decompression_session_t* session) {
        video::decompression_session_invalidate(session);
    });
}

// The pointer leads into the session, so it must not be kept past reset, a prepare that replaces
// the session, or destruction. It is null without a session.
const video::session_statistics_t* core_video_decoder_t::statistics() const {
    return _session ? &_session.get()->statistics() : nullptr;
}

} // namespace korvane
