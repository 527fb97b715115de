/*
 * Keeps a stream's time bounds and segment details in two parallel vectors, so segment i covers
 * [_times[i], _times[i + 1]). Appends extend both, and a state change adjusts the count behind the
 * download progress. A time lookup guesses an index from the mean duration and then walks to the
 * right segment. Appends, state changes, offset moves and completion signal `_changed`, on which a
 * lookup may wait for a time not yet covered.
 */
#include "schemas/segment_playlist.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <boost/format.hpp>

#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane::schemas {

namespace {

using lock_t = std::unique_lock<std::recursive_mutex>;

std::string path_text(const std::optional<std::string>& path) {
    return path ? *path : "-";
}

void check_index(std::size_t index, std::size_t size) {
    if (index >= size)
        throw std::out_of_range(
            (boost::format("segment index %s out of range (size %s)") % index % size).str());
}

} // namespace

segment_playlist_t::segment_playlist_t(time_point_t offset) : _offset(offset) {
    TRACE2(boost::format("offset = %s") % to_text(offset));
    // Places the first bound; until then `_times` is empty and back() on it would be undefined.
    clear();
}

void segment_playlist_t::clear() {
    lock_t lock(_mutex);
    // The single bound is where the first segment will start. It keeps back() valid and the
    // duration zero while there are no segments.
    _times.assign(1, _offset);
    _metadata.clear();
    _missing_count = 0;
}

void segment_playlist_t::add_segment(std::optional<std::string> path, time_point_t duration,
                                     segment_info_t::state_t state, std::optional<byte_range_t> byte_range) {
    lock_t lock(_mutex);
    // A segment without a path is a gap with nothing to fetch, so it is stored as available
    // whatever the caller passed and never raises the missing count here.
    const auto stored = path ? state : segment_info_t::available;
    const auto k = _metadata.size();
    const auto end = _times.back() + duration;
    _metadata.push_back({std::move(path), stored, byte_range});
    _times.push_back(end);
    const float seconds = duration.seconds();
    // Running mean over the k earlier segments and this one: k = 2, mean 4 and a new 10 s give (4
    // * 2 + 10) / 3 = 6. At k = 0 the old mean drops out, so clear() need not reset it.
    _average_duration = (_average_duration * static_cast<float>(k) + seconds) / static_cast<float>(k + 1);
    if (stored == segment_info_t::missing)
        ++_missing_count;
    // Reads the path back from the stored entry because the parameter has been moved from.
    TRACE2(boost::format("add index %d path %s duration %s byte range %s state %s new duration %s end %s "
                         "(offset %s)") %
           k % path_text(_metadata.back().path) % to_text(duration) % to_text(byte_range) % to_text(stored) %
           to_text(unsafe_duration()) % to_text(_offset + unsafe_duration()) % to_text(_offset));
    _changed.notify_all();
}

std::size_t segment_playlist_t::size() const {
    lock_t lock(_mutex);
    return _metadata.size();
}

time_point_t segment_playlist_t::offset() const {
    lock_t lock(_mutex);
    return _offset;
}

time_point_t segment_playlist_t::duration() const {
    lock_t lock(_mutex);
    return unsafe_duration();
}

time_point_t segment_playlist_t::unsafe_duration() const {
    return _times.back() - _times.front();
}

bool segment_playlist_t::is_complete() const {
    lock_t lock(_mutex);
    return _complete;
}

// A time before the offset is answered at once, even with `wait`, since appending never extends
// the list to the left.
std::optional<std::size_t> segment_playlist_t::indexForTime(time_point_t time, bool wait) const {
    lock_t lock(_mutex);
    if (time < _offset)
        return std::nullopt;
    if (wait && !_complete) {
        // The wait gives up one level of the recursive mutex. A caller that already holds
        // `mutex()` must not wait here, or no other thread could append or complete the list.
        _changed.wait(lock, [&] { return _complete || time < _times.back(); });
    }
    if (_metadata.empty())
        return std::nullopt;
    std::size_t start_index = 0;
    // A mean of zero would divide by zero; the search then starts at segment 0. With offset 100 s,
    // mean 4 s and time 110 s the prediction is 2.5, so it starts at segment 2.
    if (_average_duration > 0) {
        // Double and clamped: a far time or a tiny mean must not overflow the index.
        const double predicted = static_cast<double>((time - _times.front()).count()) /
                                 time_point_t::denominator / _average_duration;
        const double last = static_cast<double>(_metadata.size() - 1);
        // The offset may have moved during the wait and put the time before the first bound; a
        // negative double must not be cast to an unsigned index.
        if (predicted > 0)
            start_index = static_cast<std::size_t>(std::min(predicted, last));
    }
    return unsafe_find_index_for_time(time, start_index);
}

// Walks from the start index towards the time, so a poor guess costs steps but not correctness.
// With bounds 0, 4, 8, 12 and start 0, time 9 walks up to segment 2. A time equal to a bound
// belongs to the later segment.
std::optional<std::size_t> segment_playlist_t::unsafe_find_index_for_time(time_point_t time,
                                                                          std::size_t startIndex) const {
    TRACE2(boost::format("time %s start index %s") % to_text(time) % startIndex);
    if (_metadata.empty()) {
        TRACE2("empty");
        return std::nullopt;
    }
    const std::size_t max_index = _metadata.size() - 1;
    std::size_t index = std::min(startIndex, max_index);
    if (time < _times[index]) {
        TRACE2(boost::format("searching down from %s") % index);
        while (index > 0 && time < _times[index])
            --index;
    } else {
        TRACE2(boost::format("searching up from %s/%s") % index % max_index);
        while (index < max_index && time >= _times[index + 1])
            ++index;
    }
    // The walks stop at the first or last segment, so a time outside the whole list is only
    // rejected here.
    if (_times[index] <= time && time < _times[index + 1]) {
        TRACE2(boost::format("segment %s with interval [%s, %s) contains time %s") %
               path_text(_metadata[index].path) % to_text(_times[index]) % to_text(_times[index + 1]) %
               to_text(time));
        return index;
    }
    TRACE2(boost::format("not found in interval [%s, %s) global [%s, %s)") % to_text(_times[index]) %
           to_text(_times[index + 1]) % to_text(_times.front()) % to_text(_times.back()));
    return std::nullopt;
}

std::optional<std::size_t> segment_playlist_t::next_left_nongap(std::size_t index) const {
    lock_t lock(_mutex);
    // The given index itself is not considered. One past the end is clamped: with 5 segments,
    // index 9 starts looking at segment 4.
    std::size_t i = std::min(index, _metadata.size());
    while (i > 0) {
        --i;
        if (_metadata[i].path)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> segment_playlist_t::next_right_nongap(std::size_t index) const {
    lock_t lock(_mutex);
    // The second condition ends the loop when index + 1 wraps round to 0 for the largest index.
    for (std::size_t i = index + 1; i < _metadata.size() && i > index; ++i) {
        if (_metadata[i].path)
            return i;
    }
    return std::nullopt;
}

segment_info_t segment_playlist_t::get_segment(std::size_t index) const {
    lock_t lock(_mutex);
    return unsafe_get_segment(index);
}

segment_info_t segment_playlist_t::unsafe_get_segment(std::size_t index) const {
    // Also guards the end time, as `_times` holds one bound more than there are segments.
    check_index(index, _metadata.size());
    const auto& entry = _metadata[index];
    return {index, _times[index], _times[index + 1], entry.path, entry.byte_range, entry.state};
}

segment_info_t::state_t segment_playlist_t::state(std::size_t index) const {
    lock_t lock(_mutex);
    check_index(index, _metadata.size());
    return _metadata[index].state;
}

void segment_playlist_t::set_state(std::size_t index, segment_info_t::state_t state) {
    lock_t lock(_mutex);
    unsafe_set_state(index, state);
}

void segment_playlist_t::unsafe_set_state(std::size_t index, segment_info_t::state_t state) {
    check_index(index, _metadata.size());
    auto& stored = _metadata[index].state;
    // An unchanged state wakes nobody, and past this point at most one of the two states is
    // missing, which the counting below relies on.
    if (stored == state)
        return;
    if (stored == segment_info_t::missing)
        --_missing_count;
    else if (state == segment_info_t::missing)
        ++_missing_count;
    stored = state;
    _changed.notify_all();
}

float segment_playlist_t::download_progress() const {
    // Everything not in state missing counts as done, broken segments included: 1 missing of 4
    // gives 0.75. An empty list gives 1 instead of dividing by zero.
    lock_t lock(_mutex);
    if (_metadata.empty())
        return 1.0f;
    return 1.0f - static_cast<float>(_missing_count) / static_cast<float>(_metadata.size());
}

void segment_playlist_t::set_offset(time_point_t offset) {
    lock_t lock(_mutex);
    const auto delta = offset - _offset;
    _offset = offset;
    // Shifting all bounds by the same delta keeps each duration, and so the mean, as it was. The
    // last bound may pass a waiter's time, hence the signal.
    for (auto& bound : _times)
        bound = bound + delta;
    _changed.notify_all();
}

void segment_playlist_t::set_complete() {
    lock_t lock(_mutex);
    // Ends the waiting in indexForTime; a time past the last bound then gets no index.
    _complete = true;
    _changed.notify_all();
}

} // namespace korvane::schemas
