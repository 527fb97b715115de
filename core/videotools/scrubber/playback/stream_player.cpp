/*
 * Serves one stream in two modes that take turns on a single scrubber: seeking, through a cache
 * filled by a worker, and playback, through a prefetcher whose jobs run on a one-thread pool. A
 * seek that the last interval cannot answer switches to the first mode, start_playback to the
 * second, and each tears the other down before it starts, since the scrubber is for one thread at
 * a time. Both modes share _last_frame_interval, and a time it still covers is answered by the
 * interval without a frame. Playback needs it set, so a successful seek has to come first.
 */
#include "videotools/scrubber/playback/stream_player.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include "utils/concurrency/cached_producer.hpp"
#include "utils/trace.hpp"
#include "videotools/scrubber/playback/seek_info.hpp"

namespace korvane {

namespace {

// The error the exception being handled stands for; only inside a catch block. A lost session is
// sought again, anything else skips the segment. Told by type, which leaves the exception object
// unread: a parse failure is shared with the segment loader's thread, which may release it, and
// the thread sanitizer does not see the exception's reference count.
seek_error_t seek_error_of_current_exception() {
    try {
        throw;
    } catch (const session_uninitialized_t&) {
        return seek_error_t::session_uninitialized;
    } catch (const request_superseded_error&) {
        // A newer seek took the worker first.
        return seek_error_t::player_lagging;
    } catch (...) {
        return seek_error_t::segment_broken;
    }
}

// A scrubber step's value, or the error its exception stands for. Every exception is caught, so
// that a job always calls back and a worker never ends the process.
template <class result_t, class F> result_t intercept_scrubber_exception(F&& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        const seek_error_t error = seek_error_of_current_exception();
        TRACE2_FREE(boost::format("scrubber exception, %s: %s") % enum_name(error) % e.what());
        return result_t(error);
    } catch (...) {
        TRACE2_FREE("scrubber exception of an unknown type");
        return result_t(seek_error_t::segment_broken);
    }
}

// Without a frame-time index the window assumes 25 frames per second.
time_point_t frames_to_ticks(std::uint64_t frames) {
    // 25 frames give 90000, one second's worth; the cast drops any fraction.
    return time_point_t(static_cast<long long>(static_cast<float>(frames) / 25.0f * 90000.0f));
}

} // namespace

// The producer side of seeking: frames are cached under the interval they cover, and a lookup
// matches the key that contains the time. Errors travel as values of the same cache.
template <class texture_reference_t> struct stream_player_t<texture_reference_t>::seek_cache_t {
    using shown_t = std::variant<frame_interval_t, frame_ptr>;
    using value_t = std::variant<shown_t, seek_error_t>;
    using cache_t = cached_producer_t<time_point_t, value_t, frame_interval_t>;
    using context_t = typename cache_t::producer_context_t;

    struct state_t {
        std::optional<seek_info_t> seek_info;
    };

    // What one run found out, shared by all its feeds.
    struct run_t {
        bool fulfilled = false;
        fetch_outcome_t last_fetch_error;
        // What a feed's exception stood for. Kept as the error, not the exception: requesters on
        // other threads would share the exception object with this worker.
        std::optional<seek_error_t> failure;
    };

    explicit seek_cache_t(stream_player_t& player)
        : cache([](const time_point_t& t, const frame_interval_t& key) { return key.contains(t); },
                [this, &player](const time_point_t& t, context_t context) { produce(player, t, context); }) {}

    // One run for a requested time: set the window of frames to keep, feed t itself, answer with
    // an error if that brought no frame, then prefill around it.
    void produce(stream_player_t& player, time_point_t t, const context_t& context) {
        const auto before = static_cast<std::size_t>(player._config.frames_before);
        const auto after = static_cast<std::size_t>(player._config.frames_after);
        // The prefill follows the flag of the seek that asked for this run, read before its answer:
        // once answered, the next seek may set the flag while the prefill runs.
        const bool prefill = player._with_cache.value;
        auto& scrubber = *player._scrubber;
        auto& info = state.seek_info;
        if (!info || !info->covers(t, before, after)) {
            info = scrubber.local_seek_info(t, std::max(before, after));
            // A list too short on either side is dropped, as can happen near the stream's ends;
            // otherwise the lookups by position below would run past it. The fixed frame rate then
            // sets the window.
            if (info && !info->covers(t, before, after))
                info.reset();
        }
        const std::optional<std::size_t> position = info ? info->locate(t) : std::nullopt;
        time_point_t left = t - frames_to_ticks(before);
        time_point_t right = t + frames_to_ticks(after);
        // covers has held for this list, so both indexes exist: with 9 times, position 5, before 2
        // and after 3, the window runs from entry 3 to entry 8.
        if (position) {
            left = info->frame_times[*position - before];
            right = info->frame_times[*position + after];
        }
        // Accepts an interval that ends after left and starts no later than right: for a window of
        // 10 to 20, one ending at 10 is out and one starting at 20 is in.
        context.set_filter([left, right](const frame_interval_t& key) {
            return key.end_time() > left && key.start <= right;
        });
        TRACE2(boost::format("request %s filter [%s, %s)") % t % left % right);

        run_t run;
        if (guarded_feed(scrubber, context, run, t))
            return;
        if (!run.fulfilled) {
            // The error gets a key of length 1 at t, so it contains t without standing for the
            // times around it. A fetch error is preferred to a caught exception; with neither,
            // decoding found no frame for t.
            const frame_interval_t key{t, time_point_t(1)};
            if (run.last_fetch_error)
                context.consume({key, value_t(*run.last_fetch_error)});
            else if (run.failure)
                context.consume({key, value_t(*run.failure)});
            else
                context.consume({key, value_t(seek_error_t::segment_broken)});
        }
        // Later frames come first and in order, which continues decoding forward; earlier ones
        // need a rewind unless the way from the keyframe has already put them in the cache. The
        // first interruption ends the prefill.
        if (prefill && position) {
            bool interrupted = false;
            for (std::size_t i = 1; i <= after && !interrupted; ++i)
                interrupted = guarded_feed(scrubber, context, run, info->frame_times[*position + i]);
            for (std::size_t i = 1; i <= before && !interrupted; ++i)
                interrupted = guarded_feed(scrubber, context, run, info->frame_times[*position - i]);
        }
    }

    // True when a newer request interrupted the feed. A failure keeps its kind, which decides the
    // seek's answer.
    bool guarded_feed(scrubber_t& scrubber, const context_t& context, run_t& run, time_point_t x) {
        try {
            return feed(scrubber, context, run, x);
        } catch (const std::exception& e) {
            TRACE2(boost::format("ignoring feed exception %s") % e.what());
            run.failure = seek_error_of_current_exception();
        } catch (...) {
            TRACE2("ignoring feed exception of an unknown type");
            run.failure = seek_error_t::segment_broken;
        }
        // A failed feed does not count as interrupted, so the prefill goes on to its next frame.
        return false;
    }

    // Decodes from the prepared position up to x and offers each frame on the way to the cache,
    // not just the one holding x.
    bool feed(scrubber_t& scrubber, const context_t& context, run_t& run, time_point_t x) {
        TRACE2(boost::format("feed: %s") % x);
        // Alternative 0 is a shown frame or interval; a cached error does not match, so the time
        // is tried again.
        if (context.has_arg(x, [](const value_t& value) { return value.index() == 0; })) {
            TRACE2(boost::format("%s already fulfilled") % x);
            run.fulfilled = true;
            return false;
        }
        run.last_fetch_error = scrubber.prepare_segment_for_time(x);
        if (run.last_fetch_error) {
            TRACE2(boost::format("feed fetch error: %s") % enum_name(*run.last_fetch_error));
            return false;
        }
        frame_ptr previous;
        while (frame_ptr frame = scrubber.decode_frame()) {
            auto& interval = frame->mapped_interval();
            // decode_frame does not heal, so holes are closed here: after a frame ending at 100,
            // one at 103 lasting 3 becomes one at 100 lasting 6 and still ends at 106. It has to
            // happen before consume, after which a requester may hold the frame.
            if (previous && interval.start > previous->mapped_interval().end_time()) {
                const auto gap = interval.start - previous->mapped_interval().end_time();
                interval.start -= gap;
                interval.duration += gap;
            }
            previous = frame;
            TRACE2(boost::format("feed %s got interval %s") % x % interval);
            if (context.consume({interval, value_t(shown_t(frame))})) {
                TRACE2(boost::format("feed %s interrupted") % x);
                return true;
            }
            if (interval.contains(x)) {
                TRACE2(boost::format("feed %s fulfilled") % x);
                run.fulfilled = true;
                break;
            }
        }
        // The segment ran out before x, which lies after its last frame. That frame is made to
        // last until the segment's end: with a frame from 9.96 s to 10 s, a segment end of 10.04 s
        // and x = 10.02 s, the result covers 9.96 s to 10.04 s.
        if (previous && x >= previous->mapped_interval().end_time()) {
            TRACE2(boost::format("feed %s fulfilling via fixup") % x);
            auto interval = previous->mapped_interval();
            const auto segment_end = scrubber.current_segment_end();
            if (segment_end && interval.end_time() < *segment_end)
                interval.duration = *segment_end - interval.start;
            run.fulfilled = true;
            // The frame may be with a requester already: the longer interval goes on a copy.
            frame_ptr stretched = std::make_shared<retimed_frame_t<texture_reference_t>>(previous, interval);
            if (context.consume({interval, value_t(shown_t(std::move(stretched)))})) {
                TRACE2(boost::format("feed %s interrupted") % x);
                return true;
            }
        }
        if (!run.fulfilled)
            TRACE2(boost::format("%s not found") % x);
        return false;
    }

    // The state outlives the worker, which the cache joins on destruction.
    state_t state;
    cache_t cache;
};

// Members are initialized in declaration order, so _scrubber has to be declared before
// _segment_provider: its initializer reads provider, which is then moved from.
template <class texture_reference_t>
stream_player_t<texture_reference_t>::stream_player_t(segment_provider_t provider, decoder_config_t config,
                                                      const frame_context_t<texture_reference_t>& context)
    : _config(config), _scrubber(std::make_unique<scrubber_t>(provider, config, context)),
      _segment_provider(std::move(provider)), _prefetch_size(static_cast<std::size_t>(config.prefetch_size)) {
}

template <class texture_reference_t>
stream_player_t<texture_reference_t>::stream_player_t(stream_player_t&&) noexcept = default;
template <class texture_reference_t>
stream_player_t<texture_reference_t>&
stream_player_t<texture_reference_t>::operator=(stream_player_t&&) noexcept = default;
template <class texture_reference_t> stream_player_t<texture_reference_t>::~stream_player_t() = default;

template <class texture_reference_t>
auto stream_player_t<texture_reference_t>::seek_to(time_point_t time, bool with_cache) -> seek_outcome_t {
    // The frame already answered still covers the time, so its interval suffices, and neither the
    // mode nor _with_cache changes.
    if (_last_frame_interval && _last_frame_interval->contains(time)) {
        TRACE2(boost::format("time %s resolved in last interval %s") % time % *_last_frame_interval);
        return *_last_frame_interval;
    }
    seek_outcome_t result = seek_to_internal(time, with_cache);
    if (const auto* frame = std::get_if<frame_ptr>(&result)) {
        TRACE2(boost::format("time %s got frame %s") % time % (*frame)->mapped_interval());
        _last_frame_interval = (*frame)->mapped_interval();
    } else if (const auto* interval = std::get_if<frame_interval_t>(&result)) {
        TRACE2(boost::format("time %s got interval %s") % time % *interval);
        _last_frame_interval = *interval;
    } else {
        auto& error = std::get<playback_error_t>(result);
        TRACE2(boost::format("time %s got error %s") % time % error.error);
        if (error.error == seek_error_t::segment_broken)
            error.try_here = next_good_seek_time(time);
    }
    return result;
}

template <class texture_reference_t>
auto stream_player_t<texture_reference_t>::seek_to_internal(time_point_t time, bool with_cache)
    -> seek_outcome_t {
    TRACE2(boost::format("seek to %s") % time);
    // Written once a playback job in flight, which reads it, has finished.
    start_seek_cache();
    _with_cache.value = with_cache;
    using value_t = typename seek_cache_t::value_t;
    // A seek overtaken by a newer one surfaces as request_superseded_error and comes back as
    // player_lagging.
    const value_t value = intercept_scrubber_exception<value_t>([&] { return _seek_cache->cache(time); });
    if (const auto* error = std::get_if<seek_error_t>(&value))
        return playback_error_t{*error, std::nullopt, std::nullopt};
    const auto& shown = std::get<0>(value);
    if (const auto* interval = std::get_if<frame_interval_t>(&shown))
        return *interval;
    return std::get<frame_ptr>(shown);
}

template <class texture_reference_t> void stream_player_t<texture_reference_t>::start_seek_cache() {
    if (_seek_cache)
        return;
    // The prefetcher goes before the cache is made, as both drive the scrubber. The interval goes
    // too, so that a failed seek leaves none from playback behind.
    _playback_prefetcher.reset();
    _last_frame_interval.reset();
    _seek_cache = std::make_unique<seek_cache_t>(*this);
}

template <class texture_reference_t>
void stream_player_t<texture_reference_t>::start_playback(time_point_t time) {
    if (_playback_prefetcher)
        return;
    // Destroying the cache joins its worker, after which the scrubber is free for the playback
    // jobs.
    _seek_cache.reset();
    // One thread keeps the jobs from overlapping on the scrubber; the pool is kept through a
    // switch back to seeking and reused.
    if (!_jobs)
        _jobs = std::make_unique<boost::asio::thread_pool>(1);
    _playback_prepare_time = time;
    _playback_prefetcher = std::make_unique<playback_prefetcher_t>(
        [this](typename playback_prefetcher_t::consumer_t consume) { playback_job(std::move(consume)); },
        _prefetch_size);
    _playback_prefetcher->start();
}

template <class texture_reference_t>
void stream_player_t<texture_reference_t>::playback_job(typename playback_prefetcher_t::consumer_t consume) {
    boost::asio::post(*_jobs, [this, consume = std::move(consume)] {
        consume(intercept_scrubber_exception<next_outcome_t>([this]() -> next_outcome_t {
            // Prefill may have moved the decoder away from the sought frame, so playback first
            // returns to its start time. Without prefill, decoding goes on from where the seek
            // left it.
            if (_playback_prepare_time && _with_cache.value) {
                TRACE2(boost::format("preparing playback for time %s") % *_playback_prepare_time);
                // The exception reaches the consumer as segment_broken; the prepare time stays
                // set, so the next job prepares again.
                if (const auto error = _scrubber->prepare_segment_for_time(*_playback_prepare_time))
                    throw std::runtime_error((boost::format("playback prepare error %s") % *error).str());
                _playback_prepare_time.reset();
            }
            return _scrubber->next();
        }));
    });
}

template <class texture_reference_t>
auto stream_player_t<texture_reference_t>::playback_frame_for_time(time_point_t time, bool block_on_lag,
                                                                   time_point_t tolerance) -> seek_outcome_t {
    const auto lagging = playback_error_t{seek_error_t::player_lagging, std::nullopt, std::nullopt};
    if (!_playback_prefetcher || !_last_frame_interval)
        return lagging;
    TRACE2(boost::format("(%s %s %s) last interval: %s to %s") % time % block_on_lag % tolerance %
           _last_frame_interval->start % _last_frame_interval->end_time());
    // With an interval ending at 10 s and a tolerance of 0.01 s, a time of 9.995 s already moves
    // on to the next frame.
    if (_last_frame_interval->contains(time + tolerance))
        return *_last_frame_interval;
    for (;;) {
        if (!block_on_lag && _playback_prefetcher->ready_count() == 0) {
            TRACE2("stream lagging");
            return lagging;
        }
        next_outcome_t next = _playback_prefetcher->pop_front();
        if (const auto* error = std::get_if<seek_error_t>(&next)) {
            playback_error_t result{*error, std::nullopt, std::nullopt};
            if (*error == seek_error_t::segment_broken)
                result.try_here = next_good_seek_time(time);
            return result;
        }
        const frame_ptr frame = std::get<frame_ptr>(std::move(next));
        const auto& interval = frame->mapped_interval();
        TRACE2(boost::format("popped interval: %f to %f") % interval.start.seconds() %
               interval.end_time().seconds());
        // Accepts a frame that comes within the tolerance of time on either side: for 10 s and
        // 0.02 s, one starting at 10.02 s or ending at 9.99 s will do. One ending at 9.95 s is
        // dropped and the next is popped.
        if (time + tolerance >= interval.start && time - tolerance < interval.end_time()) {
            _last_frame_interval = interval;
            return frame;
        }
        // Frames come in ascending order, so one starting later than the tolerance allows means a
        // hole at time that further popping cannot fill.
        if (interval.start > time) {
            TRACE2("segment broken");
            return playback_error_t{seek_error_t::segment_broken, next_good_seek_time(time), std::nullopt};
        }
    }
}

template <class texture_reference_t>
std::optional<time_point_t>
stream_player_t<texture_reference_t>::next_good_seek_time(time_point_t time) const {
    const auto index = _segment_provider.index_for_time(time);
    if (!index)
        return std::nullopt;
    if (*index + 1 >= _segment_provider.count() && !_segment_provider.is_live())
        return std::nullopt;
    // For a segment from 4 s to 8 s and a time of 5 s this gives 8 s. The segment that follows is
    // not examined.
    return _segment_provider.metadata(*index).end_time;
}

template <class texture_reference_t>
bool stream_player_t<texture_reference_t>::is_buffering(time_point_t time, time_point_t radius) const {
    const auto index = _segment_provider.index_for_time(time);
    if (!index)
        return false;
    // Runs from the segment holding time up to those starting at time + radius. Broken segments
    // and gaps will not arrive later, so they do not count as buffering.
    for (std::size_t i = *index; i < _segment_provider.count(); ++i) {
        const auto metadata = _segment_provider.metadata(i);
        if (metadata.start_time > time + radius)
            return false;
        if (!metadata.is_broken && !metadata.is_gap && !metadata.is_available)
            return true;
    }
    return false;
}

template class stream_player_t<VkDescriptorImageInfo>;

} // namespace korvane
