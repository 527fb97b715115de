#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "schemas/segment_load_result.hpp"
#include "schemas/segment_playlist.hpp"
#include "utils/fixed_point.hpp"

namespace korvane {

// How one segmented stream is offered to players and readers: replaceable callables over the
// stream's playlist and store. Copies share the playlist; they see later segments.
struct segment_provider_t {
    struct metadata_t {
        std::size_t index = 0;
        time_point_t start_time;
        time_point_t end_time;
        bool is_broken = false;
        bool is_gap = false;
        bool is_available = false;
    };

    std::function<std::optional<std::size_t>(time_point_t)> index_for_time;
    std::function<metadata_t(std::size_t)> metadata;
    std::function<std::size_t()> count;
    std::function<time_point_t()> offset;
    std::function<time_point_t()> duration;
    std::function<bool()> is_live;
    std::function<schemas::segment_load_result_t(std::size_t)> load;
    std::string stream_name;

    segment_provider_t() = default;
    // Valid only while the playlist lives; without a base directory `load` answers broken.
    segment_provider_t(schemas::segment_playlist_t& playlist, std::optional<std::filesystem::path> base_dir);

    time_point_t end_time() const {
        const auto d = duration();
        return d + offset();
    }
};

// "[i: index start-end]"
std::ostream& operator<<(std::ostream& out, const segment_provider_t::metadata_t& metadata);
// "-" when absent
std::ostream& operator<<(std::ostream& out, const std::optional<segment_provider_t::metadata_t>& metadata);

} // namespace korvane
