#pragma once

// Timed values of a segmented data stream, for a playback clock: the segment covering a time is
// loaded and parsed on a worker thread together with its neighbours, recently used segments stay
// parsed, and a lookup answers the values around the time, looking into neighbouring segments
// within a search window when the covering one has none on a side.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/format.hpp>

#include "schemas/segment_load_result.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/concurrency/cached_producer.hpp"
#include "utils/containers/lru_cache.hpp"
#include "utils/fixed_point.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane {

// The time of one value of a data stream; specialised per value type.
template <class T> struct data_value_time;

// A millisecond timestamp of a data segment as ticks. Timestamps beyond about 300 years are
// refused here, where they enter, so that sums with offsets and durations cannot overflow later.
inline time_point_t data_ticks_from_milliseconds(fixed_point_t<1000u, long long> milliseconds) {
    constexpr long long limit = 10'000'000'000'000LL;
    if (milliseconds.count() > limit || milliseconds.count() < -limit)
        throw std::out_of_range("timestamp of " + std::to_string(milliseconds.count()) + " ms out of range");
    return time_point_t(milliseconds.count() * 90);
}

template <class T> class data_segment_source_t {
public:
    using value_t = T;
    using metadata_t = segment_provider_t::metadata_t;
    using bytes_t = schemas::segment_data_t::element_type;
    // Runs on the worker thread and may throw; the metadata carries stream times.
    using parser_t = std::function<std::vector<T>(const bytes_t&, const metadata_t&)>;
    using now_t = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    struct segment_t {
        metadata_t info;
        std::vector<T> data;
    };
    using segment_reference_t = std::shared_ptr<const segment_t>;

    // Half-open range of segment indices; (0, 0) when there is no window.
    struct search_range_t {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool contains(std::size_t index) const { return index >= begin && index < end; }
    };

    struct time_context_t {
        T left_frame;
        std::optional<T> right_frame;
        segment_reference_t prev_segment;
        segment_reference_t current_segment;
        segment_reference_t next_segment;

        // One segment back in time.
        void step_back() { step_segments_back(prev_segment, current_segment, next_segment); }
    };

    // The same answer where the values lie, without copying them: both point into the segments
    // it holds, and stay valid while it holds them.
    struct found_context_t {
        const T* left_frame = nullptr;
        // Null when there is no value after t.
        const T* right_frame = nullptr;
        segment_reference_t prev_segment;
        segment_reference_t current_segment;
        segment_reference_t next_segment;
    };

    static void step_segments_back(segment_reference_t& prev, segment_reference_t& current,
                                   segment_reference_t& next) {
        if (current && !current->data.empty())
            next = current;
        current = std::move(prev);
        prev.reset();
    }

    data_segment_source_t(segment_provider_t provider, std::optional<time_point_t> wait_threshold,
                          parser_t parser, std::optional<time_point_t> search_radius)
        : _wait_threshold(wait_threshold), _search_radius(search_radius.value_or(time_point_t(450000))),
          _segment_provider(std::move(provider)), _parser(std::move(parser)), _segments(100),
          _loader([](const std::size_t& a, const std::size_t& b) { return a == b; },
                  [this](const std::size_t& index, const typename loader_t::producer_context_t& context) {
                      produce_around(index, context);
                  },
                  5) {
        TRACE2(boost::format("stream: %s") % _segment_provider.stream_name);
    }

    data_segment_source_t(const data_segment_source_t&) = delete;
    data_segment_source_t& operator=(const data_segment_source_t&) = delete;

    // Ends a blocking wait for a segment; the loader then finishes the load in progress.
    ~data_segment_source_t() { _stop = true; }

    const segment_provider_t& provider() const { return _segment_provider; }

    // For owners that skip data they cannot read: whether the error the last request raised was a
    // segment's stored load failure, logged the first time for each segment. Misuse is not.
    bool skip_failed_segment(const std::exception& error) {
        const std::optional<std::size_t> index = std::exchange(_failed_index, std::nullopt);
        if (!index)
            return false;
        if (_reported_failures.insert(*index).second)
            log_message(boost::format("stream %s: segment %s unreadable, its values are skipped: %s") %
                        printable(_segment_provider.stream_name) % *index % printable(error.what()));
        return true;
    }

    std::optional<time_context_t> get_context(time_point_t t, bool block, now_t now) {
        std::optional<found_context_t> found = find_context(t, block, now);
        if (!found)
            return std::nullopt;
        std::optional<T> right;
        if (found->right_frame)
            right = *found->right_frame;
        return time_context_t{*found->left_frame, std::move(right), std::move(found->prev_segment),
                              std::move(found->current_segment), std::move(found->next_segment)};
    }

    std::optional<found_context_t> find_context(time_point_t t, bool block, now_t now) {
        segment_reference_t current = get_segment(t, block, now);
        if (!current || !(current->info.is_gap || current->info.is_available)) {
            TRACE2(boost::format("stream %s: no context for time %s") % _segment_provider.stream_name % t);
            return std::nullopt;
        }
        const metadata_t& info = current->info;
        TRACE2(boost::format("trying to get context for %s with segment %d (from %s to %s") % t % info.index %
               info.start_time % info.end_time);
        const T* left = nullptr;
        const T* right = nullptr;
        if (!info.is_gap) {
            const auto& data = current->data;
            const auto after =
                std::upper_bound(data.begin(), data.end(), t, [](time_point_t time, const T& value) {
                    return time < data_value_time<T>::of(value);
                });
            if (after != data.end())
                right = &*after;
            if (after != data.begin())
                left = &*std::prev(after);
        }
        const search_range_t range = search_range(t + _segment_provider.offset());
        segment_reference_t next;
        if (!right) {
            next = find_right_segment(info.index, range, block, info.end_time, now);
            if (next && !next->data.empty())
                right = &next->data.front();
        }
        segment_reference_t prev;
        if (!left) {
            prev = find_left_segment(info.index, range, block, info.start_time, now);
            if (!prev || prev->data.empty()) {
                TRACE2(boost::format("stream %s: no context found for %s: %s %s") %
                       _segment_provider.stream_name % t % "-" % time_text(right));
                return std::nullopt;
            }
            left = &prev->data.back();
        }
        TRACE2(boost::format("stream %s: found context for %s: %s %s") % _segment_provider.stream_name % t %
               time_text(left) % time_text(right));
        return found_context_t{left, right, std::move(prev), std::move(current), std::move(next)};
    }

    // Whether a segment within the search window of the playlist time has not arrived yet.
    bool is_buffering(time_point_t t) const {
        const search_range_t range = search_range(t);
        for (std::size_t i = range.begin; i < range.end; ++i) {
            const metadata_t m = _segment_provider.metadata(i);
            if (!m.is_broken && !m.is_gap && !m.is_available) {
                TRACE2(boost::format("waiting for sensor segment %s.%s [%s-%s]") %
                       _segment_provider.stream_name % i % m.start_time % m.end_time);
                return true;
            }
        }
        return false;
    }

    // The segments within the search radius of the playlist time; near the end of the playlist the
    // window's right end falls back to the last segment.
    search_range_t search_range(time_point_t t) const {
        const time_point_t offset = _segment_provider.offset();
        const time_point_t lo = std::min(offset, offset + _segment_provider.duration() - time_point_t(1));
        const time_point_t t_left = std::max(t - _search_radius, lo);
        const time_point_t t_right = std::max(t + _search_radius, lo);
        const std::optional<std::size_t> i_left = _segment_provider.index_for_time(t_left);
        std::optional<std::size_t> i_right = _segment_provider.index_for_time(t_right);
        if (i_left && !i_right) {
            const std::size_t count = _segment_provider.count();
            if (count > 0)
                i_right = count - 1;
        }
        TRACE2(boost::format("stream %s: %s %s(%s)-%s(%s)") % _segment_provider.stream_name % t % t_left %
               optional_text(i_left) % t_right % optional_text(i_right));
        if (i_left && i_right)
            return {*i_left, *i_right + 1};
        return {0, 0};
    }

    // The nearest segment right of the index with data, else the last one tried.
    segment_reference_t find_right_segment(std::size_t index, search_range_t range, bool block,
                                           time_point_t edge, now_t now) {
        TRACE2(boost::format("stream %s index %s block %s edge %s") % _segment_provider.stream_name % index %
               bool_text(block) % edge);
        segment_reference_t result;
        if (!range.contains(index + 1))
            return result;
        for (std::size_t j = index + 1; j < range.end; ++j) {
            if (result && !result->data.empty())
                break;
            result = get_segment(j, block, edge, now);
            if (result)
                TRACE2(boost::format("found right index %s empty %s") % result->info.index %
                       bool_text(result->data.empty()));
        }
        return result;
    }

    // The nearest segment left of the index with data, else the last one tried.
    segment_reference_t find_left_segment(std::size_t index, search_range_t range, bool block,
                                          time_point_t edge, now_t now) {
        TRACE2(boost::format("index %s block %s") % index % bool_text(block));
        segment_reference_t result;
        if (index == 0 || !range.contains(index - 1))
            return result;
        // Counts down to range.begin without passing below 0.
        for (std::size_t j = index; j-- > range.begin;) {
            if (result && !result->data.empty())
                break;
            result = get_segment(j, block, edge, now);
            if (result) {
                TRACE2(boost::format("found left index %s empty %s") % result->info.index %
                       bool_text(result->data.empty()));
                edge = result->info.start_time;
            }
        }
        return result;
    }

    segment_reference_t get_segment(time_point_t t, bool block, now_t now) {
        if (!wait_for_playlist(t + _segment_provider.offset(), block, now))
            return {};
        return get_segment(t, block);
    }

    segment_reference_t get_segment(time_point_t t, bool block) {
        const time_point_t offset = _segment_provider.offset();
        TRACE2(boost::format("t %s offset %s") % t % offset);
        const std::optional<std::size_t> index = _segment_provider.index_for_time(t + offset);
        if (!index)
            return {};
        return get_segment(*index, block);
    }

    segment_reference_t get_segment(std::size_t index, bool block, time_point_t edge, now_t now) {
        if (!wait_for_playlist(index, block, edge + _segment_provider.offset(), now))
            return {};
        return get_segment(index, block);
    }

    segment_reference_t get_segment(std::size_t index, bool block) {
        if (segment_reference_t* cached = _segments.get(index, true))
            return *cached;
        segment_reference_t loaded = load_segment(index, block);
        if (!loaded)
            return loaded;
        return _segments.put(index, std::move(loaded));
    }

    segment_reference_t load_segment(std::size_t index, bool block) {
        TRACE2(boost::format("loading segment index %s block: %s") % index % bool_text(block));
        segment_reference_t r = request(index);
        if (!block || r)
            return r;
        log_message(boost::format("waiting for data stream %s missing segment index %s...") %
                    _segment_provider.stream_name % index);
        while (!r && !_stop) {
            TRACE2("waiting...");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            r = request(index);
        }
        return r;
    }

    // Whether the playlist reaches the playlist time, waiting for it to grow when block is set.
    bool wait_for_playlist(time_point_t t, bool block, now_t now) const {
        if (t < time_point_t(0))
            return false;
        if (_segment_provider.end_time() >= t)
            return true;
        if (block) {
            while (_segment_provider.end_time() < t && is_gettable(t, now)) {
                log_message(boost::format("waiting for playlist t %s") % t);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return is_gettable(t, now);
    }

    // Whether the playlist lists the index, waiting for it while the edge stays gettable.
    bool wait_for_playlist(std::size_t index, bool block, time_point_t edge, now_t now) const {
        if (index < _segment_provider.count())
            return true;
        if (block) {
            while (index >= _segment_provider.count() && is_gettable(edge, now)) {
                log_message(boost::format("waiting for playlist index %s edge %s") % index % edge);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return is_gettable(edge, now);
    }

    // For a live stream the distance a time may lie past the playlist's end shrinks by the time
    // already spent waiting since the request began.
    bool is_gettable(time_point_t t, now_t now) const {
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - now);
        const float elapsed = static_cast<float>(waited.count()) / 1000000.0f;
        const time_point_t end = _segment_provider.duration() + _segment_provider.offset();
        const bool live = _segment_provider.is_live();
        TRACE2(boost::format("t %s live %s elapsed %s playlist end %s margin %s") % t % bool_text(live) %
               elapsed % end % optional_text(_wait_threshold));
        if (t < time_point_t(0))
            return false;
        if (!live)
            return t < end;
        if (!_wait_threshold)
            return true;
        const auto waited_ticks = static_cast<std::int64_t>(elapsed * 90000.0f);
        return t + time_point_t(waited_ticks) <= *_wait_threshold + end;
    }

private:
    using loader_t = cached_producer_t<std::size_t, segment_reference_t>;

    static std::string time_text(const T* value) {
        return value ? to_text(data_value_time<T>::of(*value)) : std::string("-");
    }

    // Caller's thread: one answer of the loader, noting which segment a stored failure was for.
    // A request another thread's overtook has no data yet, like a segment not loaded yet.
    segment_reference_t request(std::size_t index) {
        try {
            return _loader(index);
        } catch (const request_superseded_error&) {
            TRACE2(boost::format("request for segment %s superseded") % index);
            return {};
        } catch (...) {
            _failed_index = index;
            throw;
        }
    }

    // Worker thread: the requested segment first, then its neighbours; a newer request waits for
    // all three.
    void produce_around(std::size_t index, const typename loader_t::producer_context_t& context) {
        TRACE2(boost::format("producer asking for segment %s") % index);
        produce(index, context);
        if (index + 1 < _segment_provider.count())
            produce(index + 1, context);
        if (index != 0)
            produce(index - 1, context);
    }

    void produce(std::size_t index, const typename loader_t::producer_context_t& context) {
        TRACE2(boost::format("asking for segment %s") % index);
        if (context.has_arg(index, [](const segment_reference_t& segment) { return segment != nullptr; }))
            return;
        auto result = wrap_exception([&] { return load_one(index); });
        if (auto* failure = std::get_if<std::exception_ptr>(&result))
            context.consume({index, *failure});
        else
            context.consume({index, std::get<segment_reference_t>(std::move(result))});
    }

    // Worker thread.
    segment_reference_t load_one(std::size_t index) {
        const time_point_t offset = _segment_provider.offset();
        metadata_t info = _segment_provider.metadata(index);
        info.start_time -= offset;
        info.end_time -= offset;
        const schemas::segment_load_result_t r = _segment_provider.load(index);
        const auto* bytes = std::get_if<schemas::segment_data_t>(&r);
        if (info.is_broken) {
            TRACE2(boost::format("segment %s broken") % index);
            return std::make_shared<const segment_t>(segment_t{info, {}});
        }
        if (bytes && *bytes && !(*bytes)->empty()) {
            TRACE2(boost::format("got data for segment %s") % index);
            std::vector<T> values = _parser(**bytes, info);
            return std::make_shared<const segment_t>(segment_t{info, std::move(values)});
        }
        if (const auto* mode = std::get_if<schemas::segment_failure_mode_t>(&r);
            mode && *mode == schemas::segment_failure_mode_t::not_loaded_yet) {
            TRACE2(boost::format("segment %s not loaded yet") % index);
            return {};
        }
        info.is_available = false;
        TRACE2(boost::format("no data for segment %s") % index);
        return std::make_shared<const segment_t>(segment_t{info, {}});
    }

    const std::optional<time_point_t> _wait_threshold;
    const time_point_t _search_radius;
    const segment_provider_t _segment_provider;
    const parser_t _parser;
    lru_cache_t<std::size_t, segment_reference_t> _segments;
    std::optional<std::size_t> _failed_index;
    std::set<std::size_t> _reported_failures;
    std::atomic<bool> _stop{false};
    // Last, so that it is destroyed first: its worker uses the members above.
    loader_t _loader;
};

} // namespace korvane
