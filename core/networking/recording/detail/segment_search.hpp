#pragma once

#include "networking/recording/segment_download_task.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace korvane {

class segment_data_store_t;

// Picks the segment a free download lane fetches next: over the active streams, the missing
// segment in range that lies nearest the centre. Reads only; the caller holds the downloader's
// lock for the whole search.
class segment_search_t {
public:
    using task_t = segment_download_task_t;
    using strategy_t = segment_download_strategy_t;

    struct inputs_t {
        const std::vector<segment_data_store_t*>& data_stores;
        const std::vector<std::size_t>& active_stream_indices;
        strategy_t strategy;
        float radius;
        // True when a lane holds segment `index` of stream `stream` as its task.
        std::function<bool(std::size_t stream, std::size_t index)> is_being_downloaded;
    };

    explicit segment_search_t(inputs_t inputs) : _in(std::move(inputs)) {}

    std::optional<task_t> unsafe_try_find_segment_to_download(bool prefer_text_streams) const;
    std::optional<task_t> unsafe_try_find_segment_to_download_in_stream(std::size_t stream) const;
    std::optional<task_t> unsafe_walk_to_next_segment_to_download(std::size_t stream, std::size_t start,
                                                                  int direction) const;
    float unsafe_calc_distance(const task_t& task) const;

private:
    segment_data_store_t& store(std::size_t stream) const;

    inputs_t _in;
};

} // namespace korvane
