/*
 * Turns the segments of an audio stream into decoded blocks on the time axis of a playback
 * position. A feeder thread pulls segments from `_stream` through the data function, wraps them as
 * frames and pushes them to a decoder; the owner's thread polls that decoder, shifts the blocks to
 * segment time and cuts them to the steps asked for. `prepare` sets up decoder and feeder for a
 * seek, which must come before an advance. A feeder error travels as text through `_error` to the
 * owner's decode, which restarts after the segment and puts silence in its place.
 */
#include "videotools/scrubber/playback/audio_provider.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/format.hpp>

#include "utils/char_array_stream.hpp"
#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"
#include "videotools/my_rtsp/raw_media_frame.hpp"
#include "videotools/scrubber/container/mp4_audio_config.hpp"
#include "videotools/scrubber/container/simple_mp4_file.hpp"
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"

namespace korvane {

namespace {

constexpr auto decode_step = std::chrono::microseconds(100000);
// How long a decode waits for audio that is not decoded yet before it answers nothing.
constexpr auto empty_wait = std::chrono::milliseconds(100);
// Pause between two looks at the decoder: an `empty_wait` of 100 ms allows about ten.
constexpr auto empty_poll = std::chrono::milliseconds(10);
// Pause of the feeder before it asks the stream again for a missing segment.
constexpr auto missing_wait = std::chrono::milliseconds(100);

struct segment_data_t {
    time_point_t start_time;
    schemas::segment_data_t bytes;
};

// A segment's audio as one frame for the decoder, with the decoded frames its edit list skips.
struct fed_frame_t {
    my_rtsp::raw_media_frame_t frame;
    std::int64_t skipped_ticks = 0;
    std::uint32_t timescale = 0;
};

// Tells MP4 from other data by the `ftyp` box type, which follows the four bytes of the box size.
// MP4 samples become one unit each; other data goes in whole as a single unit, with no skip.
// `segment.bytes` must be set.
fed_frame_t make_frame(const segment_data_t& segment) {
    fed_frame_t fed;
    my_rtsp::raw_media_frame_t& frame = fed.frame;
    frame.codec = static_cast<my_rtsp::raw_media_frame_t::codec_t>(0);
    // Segment start times count 90 kHz ticks, so the value goes in unscaled.
    frame.timing.pts = pts_t(segment.start_time.count(), 90000);
    frame.duration = pts_t(0, 1);
    const std::vector<char>& bytes = *segment.bytes;
    if (bytes.size() > 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        char_array_stream_t stream(bytes.data(), bytes.size());
        simple_mp4_file_t file(stream);
        fed.skipped_ticks = file.skipped_ticks();
        fed.timescale = file.timescale();
        // The configuration is read through a second stream, since the first has already been read
        // by the file parser.
        char_array_stream_t config_stream(bytes.data(), bytes.size());
        const auto config = read_mp4_audio_config(config_stream);
        // Raw AAC samples become self-framing with an ADTS header each.
        const bool raw_aac = config && config->is_aac();
        for (const auto& sample : file.samples()) {
            if (raw_aac)
                frame.nal_units.push_back(sample.copy_to_memory_block(
                    make_adts_header(config->decoder_specific_info, sample.size)));
            else
                frame.nal_units.push_back(sample.copy_to_memory_block());
        }
    } else {
        frame.nal_units.emplace_back(bytes.begin(), bytes.end());
    }
    return fed;
}

} // namespace

// Runs one decoder and one feeder thread per seek. The data function is called on the feeder
// thread: an empty result ends the feed, and an exception is kept in `_error` until the audio
// queued before it has been handed out.
class audio_provider_impl_t {
public:
    using data_function_t = std::function<std::optional<segment_data_t>(audio_provider_impl_t&)>;

    // `eos` means the stream really ended and the decoder is drained; `empty` covers a timeout, a
    // stop and a feeder that ended for another reason.
    enum class empty_t { eos, empty };
    using result_t = std::variant<decoded_audio_t, empty_t>;

    explicit audio_provider_impl_t(data_function_t data) : _data(std::move(data)) {}
    ~audio_provider_impl_t() { stop(); }

    // Wakes whatever the feeder may wait on, then joins it. Calling it again does no harm, as an
    // empty `_feeder` resets to nothing. The decoder object stays until `prepare` replaces it.
    void stop() {
        {
            // Under the lock: a seek on the owner's thread may be replacing the decoder.
            std::lock_guard<std::mutex> lock(_mutex);
            // Set under `_mutex`, so a `wait` between testing the flag and going to sleep can't
            // miss the notification.
            _stopping = true;
            if (_decoder)
                _decoder->stop();
        }
        _wake.notify_all();
        // The owner's error path and another thread's stop may join at once.
        std::lock_guard<std::mutex> lock(_feeder_mutex);
        // Destroying the jthread joins it. `_mutex` must be free by now: the feeder takes it on
        // its way out to set `_feeder_done`, and the join would otherwise never return.
        _feeder.reset();
    }

    // Stops the old feeder first, because it uses `_decoder` without a lock and must be gone
    // before the decoder is replaced.
    void prepare() {
        stop();
        std::lock_guard<std::mutex> lock(_mutex);
        _error.reset();
        _decoder.reset();
        _first_segment_time.reset();
        _timing_adjusted = false;
        _stopping = false;
        _stream_ended = false;
        _feeder_done = false;
        _decoder = make_audio_stream_decoder();
        _decoder->start(std::nullopt);
        std::lock_guard<std::mutex> feeder_lock(_feeder_mutex);
        // Started last, once the flags are cleared and the decoder it pushes to is running.
        _feeder.emplace([this] { run_feeder(); });
    }

    // Sleeps up to `d`, cut short by `stop`; false when stopped.
    bool wait(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate is tested before sleeping, so a stop that came earlier returns false at
        // once.
        return !_wake.wait_for(lock, d, [this] { return _stopping; });
    }

    // Called on the feeder thread before the data function returns nothing, so `_stream_ended` is
    // set before `_feeder_done` and `decode` can tell the two endings apart.
    void note_stream_end() {
        std::lock_guard<std::mutex> lock(_mutex);
        _stream_ended = true;
    }

    // Polls the decoder for up to `empty_wait`. A block is preferred over an error, so the audio
    // queued ahead of a bad segment is still played before the exception is thrown.
    result_t decode() {
        TRACE2("");
        if (!_decoder)
            throw std::runtime_error("audio_provider_impl_t not ready for decoding");
        const auto deadline = std::chrono::steady_clock::now() + empty_wait;
        for (;;) {
            // Read before decoding: a feeder done by then has queued everything it will.
            bool finished = false;
            bool ended = false;
            std::optional<std::string> error;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                finished = _feeder_done;
                ended = _stream_ended;
                error = _error;
            }
            // Without a format the decoder would wait for one: only ask it once it has one or
            // the feeder is done (then it answers at once).
            if (finished || _decoder->try_get_format()) {
                if (auto block = _decoder->decode(decode_step))
                    return adjust_timing(std::move(*block));
            }
            if (finished) {
                if (error) {
                    log_message(boost::format("throwing %s") % *error);
                    throw std::runtime_error(*error);
                }
                return ended ? empty_t::eos : empty_t::empty;
            }
            if (std::chrono::steady_clock::now() >= deadline || !wait(empty_poll))
                return empty_t::empty;
        }
    }

private:
    // Moves a block from the decoder's own time to the stream's. The first block after `prepare`
    // fixes the offset: a segment starting at 900000 ticks (10 s) with 1024 skipped frames at 48
    // kHz and a block pts of 0 gives 480000 - 0 - 1024 = 478976. Later blocks get the same shift,
    // so they stay contiguous.
    decoded_audio_t adjust_timing(decoded_audio_t block) {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto scale = static_cast<std::uint32_t>(block.interval().timescale);
        if (_first_segment_time) {
            // The frames the first segment's edit list skips play before its start time, so a
            // seek to that time trims them.
            const std::int64_t skipped =
                _first_segment_skip.timescale == 0
                    ? 0
                    : change_timebase<std::int64_t>(_first_segment_skip.ticks, 1,
                                                    _first_segment_skip.timescale, 1, scale);
            _timing_offset = change_timebase<std::int64_t>(_first_segment_time->count(), 1, 90000, 1, scale) -
                             block.interval().pts - skipped;
            // The time is used up here; `_timing_adjusted` keeps `feed` from storing that of a
            // later segment.
            _first_segment_time.reset();
            _timing_adjusted = true;
        }
        if (_timing_offset) {
            auto interval = block.interval();
            interval.pts += *_timing_offset;
            return decoded_audio_t(block.format(), interval, std::move(block.data()));
        }
        return block;
    }

    // Thread body. Exceptions must not leave it, as that would terminate the process; their text
    // is stored for `decode` to throw on the owner's thread.
    void run_feeder() {
        try {
            feed();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(_mutex);
            _error = e.what();
        } catch (...) {
            std::lock_guard<std::mutex> lock(_mutex);
            _error = "unknown error feeding audio";
        }
        // Before `_feeder_done`, and without `_mutex`: whoever sees the flag may then ask the
        // decoder without waiting for more input.
        _decoder->done();
        std::lock_guard<std::mutex> lock(_mutex);
        _feeder_done = true;
    }

    // Ends when the data function has nothing more or the decoder refuses a push.
    void feed() {
        while (auto segment = _data(*this)) {
            const fed_frame_t fed = make_frame(*segment);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Stored before the push, so the time is there when the first block comes out.
                // Both tests are needed: the first holds until a block has used the time, the
                // second afterwards.
                if (!_first_segment_time && !_timing_adjusted) {
                    _first_segment_time = segment->start_time;
                    _first_segment_skip = {fed.skipped_ticks, fed.timescale};
                }
            }
            if (!_decoder->push(fed.frame, true))
                break;
        }
    }

    data_function_t _data;
    std::optional<std::string> _error;
    std::unique_ptr<audio_stream_decoder_t> _decoder;
    std::optional<std::jthread> _feeder;
    std::mutex _feeder_mutex;
    std::optional<time_point_t> _first_segment_time;
    // The edit list skip of the first segment, in its file's own timescale; a timescale of 0 means
    // there is none and must not be divided by.
    struct skip_t {
        std::int64_t ticks = 0;
        std::uint32_t timescale = 0;
    } _first_segment_skip;
    // Added to block starts, in sample frames of the block's timescale.
    std::optional<std::int64_t> _timing_offset;
    bool _timing_adjusted = false;
    // Guards the values the feeder and the owner share.
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    bool _stream_ended = false;
    bool _feeder_done = false;

    friend class audio_provider_t;
    // Separate from `_mutex`; guards `_current_segment`, which the feeder writes and the owner
    // reads after an error.
    std::mutex _segment_mutex;
    // The segment last handed to the feeder or found broken; after an error, decoding resumes at
    // its end time.
    std::optional<segment_provider_t::metadata_t> _current_segment;
};

// `_offset` is declared before `_stream`, so the offset is read before the provider is moved away.
// The lambda runs on the feeder thread and uses `this`, so the feeder must be joined before the
// members go.
audio_provider_t::audio_provider_t(segment_provider_t provider, bool relative)
    : _offset(provider.offset()), _stream(std::move(provider)), _relative(relative) {
    _impl = std::make_unique<audio_provider_impl_t>(
        [this](audio_provider_impl_t& impl) -> std::optional<segment_data_t> {
            for (;;) {
                if (_stopped.load())
                    return std::nullopt;
                TRACE2("requesting data");
                auto outcome = _stream.next();
                if (auto* segment = std::get_if<segment_stream_t::segment_t>(&outcome)) {
                    TRACE2(boost::format("got segment %s %s-%s") % segment->metadata.index %
                           segment->metadata.start_time % segment->metadata.end_time);
                    std::lock_guard<std::mutex> lock(impl._segment_mutex);
                    // Noted before the segment is parsed, so a parse error is charged to this
                    // segment.
                    impl._current_segment = segment->metadata;
                    return segment_data_t{segment->metadata.start_time, segment->bytes};
                }
                const auto failure = std::get<segment_stream_t::failure_t>(outcome);
                TRACE2(boost::format("failure getting data: %s") % failure);
                switch (failure) {
                case segment_stream_t::failure_t::eos:
                    // A stopped stream also answers eos; only a real end counts.
                    if (!_stopped.load())
                        impl.note_stream_end();
                    return std::nullopt;
                case segment_stream_t::failure_t::broken: {
                    std::lock_guard<std::mutex> lock(impl._segment_mutex);
                    // No segment came with the failure, so the stream is asked which one it was.
                    // The exception ends the feed and reaches the owner through `_error`.
                    impl._current_segment = _stream.last_metadata();
                    throw std::runtime_error("broken segment");
                }
                case segment_stream_t::failure_t::missing:
                    if (_stopped.load() || !impl.wait(missing_wait))
                        return std::nullopt;
                    break;
                }
            }
        });
}

// Resetting `_impl` joins the feeder while the stream its lambda reads still exists, even when
// `stop` returned early.
audio_provider_t::~audio_provider_t() {
    stop();
    _impl.reset();
}

// The order matters: stopping the stream lets a feeder inside `next` come back, `_impl->stop`
// joins it, and only then is the stream moved, with nobody reading it. Pending audio is dropped in
// any case, also when the result is false.
bool audio_provider_t::restart_feeder(time_point_t t) {
    _current_segment_audio.reset();
    _stream.stop();
    _impl->stop();
    if (_stopped.load())
        return false;
    // The stream begins at `_offset`; an earlier t is kept in `_position` by `seek_locked`, and
    // `advance_by` walks through the gap.
    _stream.seek_to(std::max(t, _offset));
    _impl->prepare();
    return true;
}

// `_first_audio` survives a seek, so silence can be made at once if the new place starts with a
// broken segment.
void audio_provider_t::seek_locked(time_point_t t) {
    restart_feeder(t);
    _position = t;
    _seek_position = t;
    _skipped_broken = false;
    _eos = _stopped.load();
}

void audio_provider_t::seek_to(time_point_t t) {
    std::lock_guard lock(_control);
    seek_locked(t);
}

void audio_provider_t::start(time_point_t t) {
    std::lock_guard lock(_control);
    // Cleared before the seek, or `restart_feeder` would refuse to start a feeder.
    _stopped = false;
    seek_locked(t);
}

bool audio_provider_t::is_buffering(time_point_t t, time_point_t d) const {
    return _stream.is_buffering(t, d);
}

// Waits on `_control` for a running seek, then ends the feeder that seek started. A repeated call
// returns at once.
void audio_provider_t::stop() {
    std::lock_guard lock(_control);
    if (_stopped.exchange(true))
        return;
    _eos = true;
    _stream.stop();
    _impl->stop();
}

// Keeps the format and timescale of the first audio heard; later calls change nothing.
void audio_provider_t::note_first_audio(const decoded_audio_t& audio) {
    if (!_first_audio)
        _first_audio = first_audio_t{audio.interval().timescale, audio.format()};
}

// Gives the next block, or silence in place of a broken segment. `expected_start` is where that
// silence should begin, in sample frames; without it the silence begins at `_position`.
std::optional<decoded_audio_t> audio_provider_t::decode(std::optional<std::int64_t> expected_start) {
    TRACE2(boost::format("%s") % optional_text(expected_start));
    try {
        auto result = _impl->decode();
        if (auto* block = std::get_if<decoded_audio_t>(&result)) {
            TRACE2("got audio");
            return std::move(*block);
        }
        if (std::get<audio_provider_impl_t::empty_t>(result) == audio_provider_impl_t::empty_t::eos) {
            TRACE2("got eos");
            _eos = true;
        }
        return std::nullopt;
    } catch (const std::runtime_error& e) {
        std::optional<segment_provider_t::metadata_t> segment;
        {
            std::lock_guard<std::mutex> lock(_impl->_segment_mutex);
            segment = _impl->_current_segment;
        }
        if (segment)
            log_message(boost::format("error decoding audio segment %s: %s") % segment->index % e.what());
        else
            log_message(boost::format("error decoding audio: %s") % e.what());
        // Without a segment there is no end time to restart from.
        if (!segment)
            return std::nullopt;
        // Decoding restarts after the segment with a new decoder.
        {
            std::lock_guard lock(_control);
            // Stopped: nothing more comes, and asking again would meet the same error.
            if (!restart_feeder(segment->end_time))
                return std::nullopt;
        }
        if (!_first_audio) {
            // No format to make silence in yet: the gap becomes silence once audio comes.
            _skipped_broken = true;
            _restarted = true;
            return std::nullopt;
        }
        const auto scale = static_cast<std::uint32_t>(_first_audio->timescale);
        // With no expected start, a position of 1080000 ticks (12 s) at 48 kHz gives 576000; a
        // segment ending at 1350000 ticks (15 s) gives 720000, so 144000 frames of silence. The
        // length is held at 0 when the segment ends before the start.
        const std::int64_t start =
            expected_start ? *expected_start
                           : change_timebase<std::int64_t>(_position->count(), 1, 90000, 1, scale);
        const std::int64_t end = change_timebase<std::int64_t>(segment->end_time.count(), 1, 90000, 1, scale);
        const pts_interval_t interval{start, std::max<std::int64_t>(end - start, 0), _first_audio->timescale};
        TRACE2(boost::format("replacing broken segment pos %s with silence %s") %
               optional_text(expected_start) % interval);
        return decoded_audio_t(_first_audio->format, interval);
    }
}

// Passes over blocks that end at or before the position and cuts the one that contains it. For p =
// 480000, a block of 2048 frames at 478976 ends at 481024; `tail(1024)` leaves 480000 to 481024.
// Leaves no pending audio when decoding gives nothing.
void audio_provider_t::begin_after_seek() {
    for (;;) {
        _restarted = false;
        auto block = decode(std::nullopt);
        // A broken segment just skipped: decoding restarted after it, so ask again.
        if (!block && _restarted)
            continue;
        if (!block)
            return;
        const auto scale = static_cast<std::uint32_t>(block->interval().timescale);
        const std::int64_t p = change_timebase<std::int64_t>(_position->count(), 1, 90000, 1, scale);
        const std::int64_t start = block->interval().pts;
        const std::int64_t end = start + block->interval().duration;
        if (p < start) {
            if (!_skipped_broken)
                throw std::runtime_error("audio starts after seek");
            // The broken segments skipped since the seek are silence up to this block.
            decoded_audio_t silence(block->format(),
                                    pts_interval_t{p, start - p, block->interval().timescale});
            silence.append(*block);
            block = std::move(silence);
            _skipped_broken = false;
        }
        if (p < end) {
            // The start is read from the block again, because prepended silence has moved it to p,
            // making the cut 0.
            _current_segment_audio = block->tail(p - block->interval().pts);
            note_first_audio(*_current_segment_audio);
            return;
        }
    }
}

// Takes at most n frames and never crosses a block end, so callers loop: with 1024 pending and n =
// 1600, the first call gives 1024 and the next, given a long enough block, 576.
std::optional<decoded_audio_t> audio_provider_t::consume(std::int64_t n) {
    require_hard(_current_segment_audio.has_value(), "consume without pending audio");
    if (_current_segment_audio->interval().duration == 0) {
        // A used-up block stays as an empty one whose position marks where the next audio should
        // begin.
        const std::int64_t expected =
            _current_segment_audio->interval().pts + _current_segment_audio->interval().duration;
        // A broken segment restarts decoding, which drops the pending audio: hold no reference.
        auto block = decode(expected);
        if (!block)
            return std::nullopt;
        _current_segment_audio = std::move(*block);
    }
    auto& pending = *_current_segment_audio;
    auto out = pending.head(std::min(n, pending.interval().duration));
    pending = pending.tail(out.interval().duration);
    note_first_audio(pending);
    return out;
}

std::optional<decoded_audio_t> audio_provider_t::advance_by(time_point_t delta) {
    if (!_position)
        throw std::runtime_error("audio_provider_t advance before seek");
    TRACE2(boost::format("position %s delta %s") % *_position % delta);
    // Before the offset there is nothing to play, so that part of the step just moves the
    // position. From 0 with an offset of 90000, a step of 135000 moves to 90000 and leaves 45000
    // to decode; a step of 9000 gives no audio.
    if (*_position < _offset) {
        const time_point_t target = *_position + delta;
        _position = std::min(target, _offset);
        delta = target - *_position;
        if (delta.count() == 0)
            return std::nullopt;
    }
    if (!_current_segment_audio)
        begin_after_seek();
    if (!_current_segment_audio) {
        TRACE2("no audio :(");
        return std::nullopt;
    }
    const std::int32_t scale = _current_segment_audio->interval().timescale;
    // A step of 3600 ticks (40 ms) is 1920 frames at 48 kHz.
    const std::int64_t n =
        change_timebase<std::int64_t>(delta.count(), 1, 90000, 1, static_cast<std::uint32_t>(scale));
    decoded_audio_t collected(_current_segment_audio->format(), _current_segment_audio->interval().pts, 0);
    // May end short of n. The position then advances by the frames collected rather than by
    // `delta`, so the next call goes on where the audio stopped.
    while (collected.interval().duration < n) {
        auto part = consume(n - collected.interval().duration);
        if (!part)
            break;
        collected.append(*part);
    }
    *_position += time_point_t(change_timebase<std::int64_t>(collected.interval().duration, 1,
                                                             static_cast<std::uint32_t>(scale), 1, 90000));
    if (collected.interval().duration == 0) {
        TRACE2("no audio :(");
        return std::nullopt;
    }
    // Shifts just the returned block; `_position` and the pending audio stay on the absolute axis.
    if (_relative && _seek_position) {
        auto interval = collected.interval();
        interval.pts -= change_timebase<std::int64_t>(_seek_position->count(), 1, 90000, 1,
                                                      static_cast<std::uint32_t>(scale));
        return decoded_audio_t(collected.format(), interval, std::move(collected.data()));
    }
    return collected;
}

} // namespace korvane
