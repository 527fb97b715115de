/*
 * Finds the next segment to fetch in three nested steps: the top search asks the active streams
 * for one candidate each, the stream search starts at the centre, and the walk goes outward to the
 * first segment that is missing and in no lane. Candidates are compared by their distance to the
 * centre, unless text streams are preferred. Nothing is marked as taken here, so the caller must
 * register the task before it lets go of the lock, or a second search would return the same
 * segment.
 */
#include "networking/recording/detail/segment_search.hpp"

#include "networking/recording/segment_data_store.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace korvane {

segment_data_store_t& segment_search_t::store(std::size_t stream) const {
    if (stream >= _in.data_stores.size())
        throw std::out_of_range("stream index " + std::to_string(stream) + " has no data store (" +
                                std::to_string(_in.data_stores.size()) + " stores)");
    return *_in.data_stores[stream];
}

// Measures to the nearer end of the segment, in seconds. With the centre at 10 s, a segment from
// 12 to 16 s is 2 away; one from 8 to 16 s is also 2 away, not 0, although it holds the centre.
float segment_search_t::unsafe_calc_distance(const task_t& task) const {
    auto center = time_point_t::from_seconds(store(task.stream_index).region().center).count();
    auto to_start = std::llabs(task.start_time.count() - center);
    auto to_end = std::llabs(task.end_time.count() - center);
    return time_point_t(std::min(to_start, to_end)).seconds();
}

std::optional<segment_search_t::task_t>
segment_search_t::unsafe_try_find_segment_to_download(bool prefer_text_streams) const {
    std::optional<task_t> best;
    float best_distance = 0;
    for (std::size_t stream : _in.active_stream_indices) {
        auto candidate = unsafe_try_find_segment_to_download_in_stream(stream);
        if (!candidate)
            continue;
        float distance = unsafe_calc_distance(*candidate);
        if (!best) {
            best = std::move(candidate);
            best_distance = distance;
            continue;
        }
        bool best_text = store(best->stream_index).is_text;
        bool candidate_text = store(stream).is_text;
        // With text preferred, the kind decides before the distance: a text segment 9 s away
        // replaces a video one 1 s away, and a non-text candidate never replaces a text one.
        // Distance counts between two streams of the same kind.
        if (prefer_text_streams && best_text != candidate_text) {
            if (candidate_text) {
                best = std::move(candidate);
                best_distance = distance;
            }
        } else if (best_distance > distance) {
            // Just a strictly nearer candidate replaces the best, so on a tie the stream listed
            // first stays.
            best = std::move(candidate);
            best_distance = distance;
        }
    }
    return best;
}

std::optional<segment_search_t::task_t>
segment_search_t::unsafe_try_find_segment_to_download_in_stream(std::size_t stream) const {
    auto& s = store(stream);
    auto& playlist = s.playlist();
    // A centre before the playlist's start is moved up to it: with an offset of 30 s and the
    // centre at 10 s, the search begins at 30 s.
    auto t = std::max(time_point_t::from_seconds(s.region().center), playlist.offset());
    if (playlist.duration() == time_point_t(0)) {
        TRACE2_FREE(boost::format("playlist still empty for stream %s time %s") % s.name() % t);
        return std::nullopt;
    }
    auto start = playlist.indexForTime(t, false);
    TRACE2_FREE(boost::format("stream %s starting search at %s(%s)") % s.name() % t % optional_text(start));
    if (!start) {
        TRACE2_FREE(boost::format("playlist for stream %s does not contain time %s") % s.name() % t);
        return std::nullopt;
    }
    std::optional<task_t> found;
    // Text streams are searched both ways whatever the strategy is. Both walks look at the start
    // segment first, so if that one is missing they return the same task.
    if (s.is_text || _in.strategy == strategy_t::bidirectional) {
        auto forward = unsafe_walk_to_next_segment_to_download(stream, *start, +1);
        auto backward = unsafe_walk_to_next_segment_to_download(stream, *start, -1);
        // Forward wins only when strictly nearer. With the centre at 10 s, a forward segment
        // starting at 14 s and a backward one ending at 8 s are 4 and 2 away, so the backward one
        // is taken, as it would be on a tie.
        if (forward && backward)
            found = unsafe_calc_distance(*backward) > unsafe_calc_distance(*forward) ? forward : backward;
        else
            found = forward ? forward : backward;
    } else if (_in.strategy == strategy_t::forward) {
        found = unsafe_walk_to_next_segment_to_download(stream, *start, +1);
    }
    if (!found)
        TRACE2_FREE(boost::format("no candidate found for stream %s time %s") % s.name() % t);
    return found;
}

std::optional<segment_search_t::task_t>
segment_search_t::unsafe_walk_to_next_segment_to_download(std::size_t stream, std::size_t start,
                                                          int direction) const {
    auto& s = store(stream);
    auto& playlist = s.playlist();
    const std::size_t n = playlist.size();
    // The loop has no end condition of its own; the returns inside end it at either end of the
    // playlist, at the range's edge or at a hit.
    for (long long k = 0;; ++k) {
        const long long i = static_cast<long long>(start) + k * direction;
        if (i >= static_cast<long long>(n)) {
            TRACE2_FREE(boost::format("stream %s index %s >= %s") % s.name() % i % n);
            return std::nullopt;
        }
        const auto index = static_cast<std::size_t>(i);
        task_t task(playlist.get_segment(index), stream);
        // A segment without a path is a gap: there is nothing to fetch, and the walk steps over it
        // without testing its range.
        if (!task.path) {
            TRACE2_FREE(boost::format("stream %s index %s is gap") % s.name() % i);
        } else if (!s.is_in_range(task)) {
            TRACE2_FREE(boost::format("stream %s index %s distance %s > %s") % s.name() % i %
                        unsafe_calc_distance(task) % _in.radius);
            // Segments further on lie still further from the centre, so the walk ends here instead
            // of skipping this one.
            return std::nullopt;
        } else {
            // Depends on the order of the state enum: whatever comes before available counts as
            // missing.
            bool is_segment_missing = task.state < schemas::segment_info_t::available;
            bool is_segment_being_downloaded = _in.is_being_downloaded(stream, index);
            TRACE2_FREE(boost::format("stream %s index %s missing %s downloading %s") % s.name() % i %
                        is_segment_missing % is_segment_being_downloaded);
            if (is_segment_missing && !is_segment_being_downloaded)
                return task;
        }
        // Tests the next step before it is taken, so i never goes below zero. From start 2 going
        // backward, k = 2 looks at index 0; then d is -3, and 2 < 3 ends the walk.
        const long long d = (k + 1) * direction;
        if (d < 0 && static_cast<long long>(start) < -d) {
            TRACE2_FREE(boost::format("stream %s distance %s < -%s") % s.name() % d % start);
            return std::nullopt;
        }
    }
}

} // namespace korvane
