#pragma once

#include "schemas/segment_info.hpp"

#include <cstddef>
#include <iosfwd>

namespace korvane {

// Which way from the centre the downloader may walk for video streams.
enum class segment_download_strategy_t { bidirectional = 0, forward = 1 };

std::ostream& operator<<(std::ostream& out, segment_download_strategy_t strategy);

// One segment to download: the playlist's copy of it and the stream it belongs to.
struct segment_download_task_t : schemas::segment_info_t {
    std::size_t stream_index = 0;

    segment_download_task_t() = default;
    segment_download_task_t(schemas::segment_info_t info, std::size_t stream)
        : schemas::segment_info_t(std::move(info)), stream_index(stream) {}
};

// "<stream index>/[i: ...]"
std::ostream& operator<<(std::ostream& out, const segment_download_task_t& task);

} // namespace korvane
