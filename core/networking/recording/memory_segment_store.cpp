/*
 * Holds downloaded segments while they lie in the download region and keeps the playlist's states
 * in step with what it holds. write() stores bytes and marks the segment available; a region
 * change or a broken notice takes entries out and marks them missing or broken. load() relies on
 * this pairing and checks it. One shared mutex guards the entries, centre and radius: readers
 * share it, and changes hold it alone. The playlist is held by reference and must outlive the
 * store.
 */
#include "networking/recording/memory_segment_store.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <sstream>

#include <boost/format.hpp>

#include "utils/contracts.hpp"
#include "utils/frame_interval.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

namespace korvane {

namespace {

using state_t = schemas::segment_info_t::state_t;

// The part of the radius a span of ticks covers, counted in ticks of a one second radius (so
// quantised to a tick): in 128 bits, as span * 90000 overflows for spans of about 36 years.
float part_of_radius(long long span, long long radius) {
    // For 3 s of a 5 s radius: 270000 * 90000 / 450000 = 54000 ticks, which is 0.6. The radius
    // must not be zero; get_buffer_fill_state returns before it gets here in that case.
    return time_point_t(static_cast<long long>(__int128{span} * time_point_t::denominator / radius))
        .seconds();
}

} // namespace

memory_segment_store_t::memory_segment_store_t(schemas::segment_playlist_t& playlist, std::string name,
                                               bool is_text)
    : segment_data_store_t(std::move(name), is_text), _playlist(playlist) {}

memory_segment_store_t::~memory_segment_store_t() {
    // A destructor is noexcept, so an exception from tracing would end the program if it got out.
    try {
        TRACE2("destructing");
    } catch (...) {
    }
}

void memory_segment_store_t::write(std::size_t index, data_t data) {
    std::unique_lock lock(_mutex);
    // The entry copies the segment's info before set_state below, so the state inside it is out of
    // date; locked_load takes the state from the playlist instead. Writing an index twice keeps
    // two entries.
    _entries.push_back({_playlist.get_segment(index), std::move(data)});
    const auto& info = _entries.back().info;
    TRACE2(
        boost::format("%s: storing segment %s [%s, %s] center %.1f(%s) radius %.1f now: %s") % name() %
        index % to_text(info.start_time) % to_text(info.end_time) % _center %
        [this] {
            const auto i = _playlist.indexForTime(time_point_t::from_seconds(_center), false);
            return i ? std::to_string(*i) : std::string("-");
        }() %
        _radius %
        [this] {
            std::string joined;
            for (const auto& e : _entries) {
                if (!joined.empty())
                    joined += ", ";
                joined += std::to_string(e.info.index);
            }
            return joined;
        }());
    _playlist.set_state(index, state_t::available);
}

segment_data_store_t::load_result_t memory_segment_store_t::load(std::size_t index) {
    load_result_t result;
    TRACE2_SCOPE_EXCEPTIONS({ result = locked_load(index); });
    return result;
}

segment_data_store_t::load_result_t memory_segment_store_t::locked_load(std::size_t index) const {
    // Held to the end, so the state read from the playlist and the entries searched below belong
    // to the same moment as far as this store's own changes go.
    std::shared_lock lock(_mutex);
    const auto info = _playlist.get_segment(index);
    // A gap has no bytes to wait for, so it loads as empty data and not as a failure.
    if (!info.path)
        return data_t{};
    if (info.state == state_t::broken) {
        TRACE2(boost::format("%s: segment %s broken") % name() % index);
        return failure_mode_t::broken;
    }
    for (const auto& entry : _entries) {
        if (entry.info.index == index) {
            TRACE2(boost::format("%s segment %s found") % name() % index);
            // A held segment must be available, since write() sets that state under the lock that
            // adds the entry. Code that changes the playlist's states elsewhere would break this
            // check or the one below.
            require_hard(info.state == state_t::available,
                         "info.state == schemas::segment_info_t::state_t::available");
            return entry.data;
        }
    }
    TRACE2(boost::format("%s: segment %s not loaded yet in range: %s interval %s center %s radius %s") %
           name() % index % is_in_range(info) % to_text(info.interval()) % _center % _radius);
    require_hard(info.state == state_t::missing, "info.state == schemas::segment_info_t::state_t::missing");
    return failure_mode_t::not_loaded_yet;
}

void memory_segment_store_t::notify_segment_broken(std::size_t index) {
    std::unique_lock lock(_mutex);
    // Check the index first, so an unknown one leaves the entries alone.
    (void)_playlist.get_segment(index);
    // Removes duplicates too. If an entry stayed behind, a later change of state could bring the
    // broken bytes back through load().
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [index](const entry_t& e) { return e.info.index == index; }),
                   _entries.end());
    _playlist.set_state(index, state_t::broken);
}

void memory_segment_store_t::handle_region(region_t region) {
    // Region and eviction change under one lock, so a load never sees the new region with the old
    // entries.
    TRACE2_SCOPE_EXCEPTIONS({
        std::unique_lock lock(_mutex);
        _center = region.center;
        _radius = region.radius;
        unsafe_update_cache();
    });
}

void memory_segment_store_t::unsafe_update_cache() {
    // Moves the entries to keep to the front without keeping their order, which is why
    // get_buffer_fill_state sorts its intervals.
    const auto keep = std::partition(_entries.begin(), _entries.end(),
                                     [this](const entry_t& e) { return is_in_range(e.info); });
    for (auto it = keep; it != _entries.end(); ++it) {
        // Back to missing, so that a download search can pick the segment again when the region
        // returns to it. This must precede the erase, which ends the life of these entries.
        _playlist.set_state(it->info.index, state_t::missing);
        TRACE2(boost::format("%s: evicting segment %s [%s, %s] center %.1f radius %.1f") % name() %
               it->info.index % to_text(it->info.start_time) % to_text(it->info.end_time) % _center %
               _radius);
    }
    _entries.erase(keep, _entries.end());
}

// Joins the held segments into unbroken runs and measures the run that holds the centre. With
// centre 10 s, radius 5 s and segments 8 to 12 and 12 to 14 s, the run is 8 to 14 s: 0.8 ahead and
// 0.4 behind.
memory_segment_store_t::buffer_fill_state_t memory_segment_store_t::get_buffer_fill_state() const {
    std::shared_lock lock(_mutex);
    const long long c = time_point_t::from_seconds(_center).count();
    const long long r = time_point_t::from_seconds(_radius).count();
    if (_entries.empty() || r <= 0)
        return {0, 0};
    // The region's ends, held to the count's range.
    long long low = 0;
    long long high = 0;
    if (__builtin_sub_overflow(c, r, &low))
        low = std::numeric_limits<long long>::min();
    if (__builtin_add_overflow(c, r, &high))
        high = std::numeric_limits<long long>::max();

    std::vector<frame_interval_t> intervals;
    intervals.reserve(_entries.size());
    for (const auto& entry : _entries) {
        // Cutting to the region keeps each side at 1 or less. A segment wholly outside gets length
        // 0 instead of a negative one.
        const long long s = std::max(entry.info.start_time.count(), low);
        const long long e = std::min(entry.info.end_time.count(), high);
        intervals.push_back({time_point_t(s), time_point_t(e > s ? e - s : 0)});
    }
    std::sort(intervals.begin(), intervals.end(),
              [](const frame_interval_t& a, const frame_interval_t& b) { return a.start < b.start; });

    std::vector<frame_interval_t> joined;
    for (const auto& interval : intervals) {
        // As the list is sorted by start, comparing with the last run is enough. Segments that
        // just touch are joined; a hole of one tick starts a new run.
        if (!joined.empty() && interval.start <= joined.back().end_time()) {
            // Extend to the later end: a segment stored twice must not count twice.
            auto& last = joined.back();
            if (interval.end_time() > last.end_time())
                last.duration = interval.end_time() - last.start;
        } else
            joined.push_back(interval);
    }
    for (const auto& m : joined) {
        const long long start = m.start.count();
        const long long end = m.end_time().count();
        // Both ends count, so a centre right at the start of a run gives 0 behind and the full run
        // ahead. If no run holds the centre, both sides are 0, however much is buffered elsewhere.
        if (start <= c && c <= end) {
            return {part_of_radius(end - c, r), part_of_radius(c - start, r)};
        }
    }
    return {0, 0};
}

} // namespace korvane
