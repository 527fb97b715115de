#pragma once

// A segmented stream held in memory, offered as a segment provider: segments of given durations
// and bytes, each available, not downloaded yet, broken or a gap, changed while readers use it.
// Copies of the provider share the playlist; every function takes the playlist's lock. Lookups
// cost what a real playlist's do (no walk over the segments), so that a timed reader pays no more
// here than against the downloads.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "schemas/segment_load_result.hpp"
#include "schemas/segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace korvane::test {

class memory_segment_provider_t {
public:
    enum class state_t { available, missing, broken, gap };

    explicit memory_segment_provider_t(std::string name = "memory", time_point_t offset = time_point_t(0))
        : _playlist(std::make_shared<playlist_t>()), _name(std::move(name)) {
        _playlist->offset = offset;
    }

    // Appends a segment; returns its index.
    std::size_t add(time_point_t duration, std::string bytes, state_t state = state_t::available) {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        _playlist->segments.push_back(
            {duration, state, std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end())});
        _playlist->ends.push_back(_playlist->duration() + duration);
        _playlist->loads.push_back(0);
        return _playlist->segments.size() - 1;
    }

    // The segment's bytes arrive.
    void set_bytes(std::size_t index, std::string bytes) {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        auto& segment = _playlist->segments.at(index);
        segment.bytes = std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end());
        segment.state = state_t::available;
    }

    void set_state(std::size_t index, state_t state) {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        _playlist->segments.at(index).state = state;
    }

    void set_offset(time_point_t offset) {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        _playlist->offset = offset;
    }

    // A live playlist may still gain segments.
    void set_live(bool live) {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        _playlist->live = live;
    }

    // How often `load` was asked for the segment.
    std::size_t loads(std::size_t index) const {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        return _playlist->loads.at(index);
    }

    std::size_t total_loads() const {
        std::lock_guard<std::mutex> lock(_playlist->mutex);
        std::size_t total = 0;
        for (std::size_t n : _playlist->loads)
            total += n;
        return total;
    }

    segment_provider_t provider() const {
        segment_provider_t p;
        auto list = _playlist;
        p.index_for_time = [list](time_point_t t) -> std::optional<std::size_t> {
            std::lock_guard<std::mutex> lock(list->mutex);
            if (t < list->offset)
                return std::nullopt;
            // The first segment ending after t starts at or before it.
            const auto& ends = list->ends;
            const auto found = std::upper_bound(ends.begin(), ends.end(), t - list->offset);
            if (found == ends.end())
                return std::nullopt;
            return static_cast<std::size_t>(found - ends.begin());
        };
        p.metadata = [list](std::size_t index) {
            std::lock_guard<std::mutex> lock(list->mutex);
            const auto& segment = list->segments.at(index);
            const time_point_t start = list->offset + (index > 0 ? list->ends[index - 1] : time_point_t(0));
            return segment_provider_t::metadata_t{index,
                                                  start,
                                                  start + segment.duration,
                                                  segment.state == state_t::broken,
                                                  segment.state == state_t::gap,
                                                  segment.state == state_t::available};
        };
        p.count = [list] {
            std::lock_guard<std::mutex> lock(list->mutex);
            return list->segments.size();
        };
        p.offset = [list] {
            std::lock_guard<std::mutex> lock(list->mutex);
            return list->offset;
        };
        p.duration = [list] {
            std::lock_guard<std::mutex> lock(list->mutex);
            return list->duration();
        };
        p.is_live = [list] {
            std::lock_guard<std::mutex> lock(list->mutex);
            return list->live;
        };
        p.load = [list](std::size_t index) -> schemas::segment_load_result_t {
            std::lock_guard<std::mutex> lock(list->mutex);
            const auto& segment = list->segments.at(index);
            ++list->loads.at(index);
            switch (segment.state) {
            case state_t::available:
                return segment.bytes;
            case state_t::missing:
                return schemas::segment_failure_mode_t::not_loaded_yet;
            case state_t::broken:
                return schemas::segment_failure_mode_t::broken;
            case state_t::gap:
                break;
            }
            return schemas::segment_data_t{};
        };
        p.stream_name = _name;
        return p;
    }

private:
    struct segment_t {
        time_point_t duration;
        state_t state;
        schemas::segment_data_t bytes;
    };
    struct playlist_t {
        mutable std::mutex mutex;
        std::vector<segment_t> segments;
        // Where each segment ends, from the first one's start.
        std::vector<time_point_t> ends;
        std::vector<std::size_t> loads;
        time_point_t offset{0};
        bool live = false;

        time_point_t duration() const { return ends.empty() ? time_point_t(0) : ends.back(); }
    };

    std::shared_ptr<playlist_t> _playlist;
    std::string _name;
};

} // namespace korvane::test
