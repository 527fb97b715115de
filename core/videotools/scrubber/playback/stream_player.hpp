#pragma once

// One recorded camera stream for the multi-stream player, in one of two modes over the same
// scrubber: seeks answered through a cache of the frames around the last position, or playback
// from a ring of frames decoded ahead. Switching mode tears down the other mode first, so the
// scrubber is driven from one thread at a time. Failures come back as values.

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "schemas/segment_provider.hpp"
#include "utils/concurrency/prefetcher.hpp"
#include "utils/fixed_point.hpp"
#include "utils/frame_interval.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"
#include "videotools/scrubber/frames/scrubber_frame.hpp"
#include "videotools/scrubber/playback/scrubber.hpp"
#include "videotools/scrubber/playback/seek_error.hpp"

namespace korvane {

struct playback_error_t {
    seek_error_t error = seek_error_t::unknown;
    // Where playback can resume; only for segment_broken.
    std::optional<time_point_t> try_here;
    // The playback position at which the error was reported; filled by the multi-stream player.
    std::optional<time_point_t> reported_at;
};

// Jobs and the seek cache's worker refer to the player by address: it may be moved only before
// its first seek or playback.
template <class texture_reference_t> class stream_player_t {
public:
    using frame_ptr = frame_ptr_t<texture_reference_t>;
    using scrubber_t = Scrubber<texture_reference_t>;
    using next_outcome_t = typename scrubber_t::next_outcome_t;
    using seek_outcome_t = std::variant<frame_ptr, frame_interval_t, playback_error_t>;
    using playback_prefetcher_t = prefetcher_t<next_outcome_t>;

    stream_player_t(segment_provider_t provider, decoder_config_t config,
                    const frame_context_t<texture_reference_t>& context);
    stream_player_t(stream_player_t&&) noexcept;
    stream_player_t& operator=(stream_player_t&&) noexcept;
    ~stream_player_t();

    // Blocks until the stream has an answer for the time; never throws for stream failures.
    seek_outcome_t seek_to(time_point_t time, bool with_cache);
    void start_playback(time_point_t time);
    // With block_on_lag false it never waits.
    seek_outcome_t playback_frame_for_time(time_point_t time, bool block_on_lag, time_point_t tolerance);
    std::optional<time_point_t> next_good_seek_time(time_point_t time) const;
    bool is_buffering(time_point_t time, time_point_t radius) const;
    time_point_t end_time() const { return _segment_provider.end_time(); }
    bool is_live() const { return _segment_provider.is_live(); }
    const std::string& stream_name() const { return _segment_provider.stream_name; }

private:
    // The cached producer over the scrubber, and what its runs share.
    struct seek_cache_t;

    void start_seek_cache();
    seek_outcome_t seek_to_internal(time_point_t time, bool with_cache);
    void playback_job(typename playback_prefetcher_t::consumer_t consume);

    // Destroyed in reverse order, which teardown relies on: the provider, then the seek cache
    // (its worker is joined while the scrubber exists), then the prefetcher (stop waits for the
    // job in flight), then the job thread, then the scrubber.
    decoder_config_t _config;
    // Set by each seek; read by the seek cache's worker, whose prefill may still run for the last.
    // Moved only with the player, before it runs anything.
    struct with_cache_flag_t {
        std::atomic<bool> value = false;
        with_cache_flag_t() = default;
        with_cache_flag_t(with_cache_flag_t&& other) noexcept : value(other.value.load()) {}
        with_cache_flag_t& operator=(with_cache_flag_t&& other) noexcept {
            value = other.value.load();
            return *this;
        }
    };
    with_cache_flag_t _with_cache;
    std::unique_ptr<scrubber_t> _scrubber;
    // The playback jobs' own thread: a job blocks on decoding, and a shared pool of fixed size
    // would run out of threads with enough streams playing.
    std::unique_ptr<boost::asio::thread_pool> _jobs;
    std::unique_ptr<playback_prefetcher_t> _playback_prefetcher;
    std::unique_ptr<seek_cache_t> _seek_cache;
    segment_provider_t _segment_provider;
    std::size_t _prefetch_size = 0;
    std::optional<frame_interval_t> _last_frame_interval;
    std::optional<time_point_t> _playback_prepare_time;
};

extern template class stream_player_t<VkDescriptorImageInfo>;

} // namespace korvane
