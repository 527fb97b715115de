/*
 * Declares the shared index that one thread can fill while others look up times and segments. The
 * locking methods each see a consistent state by themselves; a sequence of them does so only under
 * `mutex()`.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "schemas/byte_range.hpp"
#include "schemas/segment_info.hpp"
#include "utils/fixed_point.hpp"

namespace korvane::schemas {

// The time index of one segmented stream: n segments between n + 1 bounds, appended only.
// Every operation locks; `unsafe_` ones expect the caller to hold `mutex()`.
class segment_playlist_t {
public:
    struct metadata_t {
        // Empty for a gap: time passes but there is no file.
        std::optional<std::string> path;
        segment_info_t::state_t state = segment_info_t::missing;
        std::optional<byte_range_t> byte_range;
    };

    explicit segment_playlist_t(time_point_t offset);

    segment_playlist_t(const segment_playlist_t&) = delete;
    segment_playlist_t& operator=(const segment_playlist_t&) = delete;

    void clear();
    void add_segment(std::optional<std::string> path, time_point_t duration, segment_info_t::state_t state,
                     std::optional<byte_range_t> byte_range);

    std::size_t size() const;
    time_point_t offset() const;
    time_point_t duration() const;
    time_point_t unsafe_duration() const;
    bool is_complete() const;

    // With `wait`, blocks while the time is at or past the last bound and the list is not
    // complete.
    std::optional<std::size_t> indexForTime(time_point_t time, bool wait) const;
    // `startIndex` is a hint, clamped to the last segment.
    std::optional<std::size_t> unsafe_find_index_for_time(time_point_t time, std::size_t startIndex) const;

    std::optional<std::size_t> next_left_nongap(std::size_t index) const;
    std::optional<std::size_t> next_right_nongap(std::size_t index) const;

    segment_info_t get_segment(std::size_t index) const;
    // Throws std::out_of_range for an index at or past size(), as do the state methods.
    segment_info_t unsafe_get_segment(std::size_t index) const;

    segment_info_t::state_t state(std::size_t index) const;
    void set_state(std::size_t index, segment_info_t::state_t state);
    void unsafe_set_state(std::size_t index, segment_info_t::state_t state);

    float download_progress() const;
    void set_offset(time_point_t offset);
    void set_complete();

    // The list's own lock, for callers that need several operations to see one state.
    std::recursive_mutex& mutex() const { return _mutex; }

private:
    // Recursive, so a caller holding `mutex()` can still use the locking methods.
    mutable std::recursive_mutex _mutex;
    // The `_any` kind, because std::condition_variable does not accept a recursive mutex.
    mutable std::condition_variable_any _changed;
    // Absolute times with the offset included; never empty once constructed.
    std::vector<time_point_t> _times;
    std::vector<metadata_t> _metadata;
    // In seconds; used only to guess where a search starts.
    float _average_duration = 0;
    // Equals the first bound; both must move together.
    time_point_t _offset;
    bool _complete = false;
    // Must match the number of entries in state missing.
    std::size_t _missing_count = 0;
};

} // namespace korvane::schemas
