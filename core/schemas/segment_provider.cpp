/*
 * Binds the provider's callables to one playlist, so each call asks the playlist for its current
 * state instead of keeping a snapshot. `load` maps the segment's state to a failure or goes on to
 * fetch the bytes.
 */
#include "schemas/segment_provider.hpp"

#include <ostream>

#include "utils/trace.hpp"

namespace korvane {

segment_provider_t::segment_provider_t(schemas::segment_playlist_t& playlist,
                                       std::optional<std::filesystem::path> base_dir) {
    using schemas::segment_info_t;
    auto* list = &playlist;
    // Without waiting: a time past the last segment gives no index at once, even on a live stream.
    index_for_time = [list](time_point_t t) { return list->indexForTime(t, false); };
    metadata = [list](std::size_t index) {
        // One call fetches all fields under one lock, so they belong together; an index out of
        // range throws.
        const auto info = list->get_segment(index);
        return metadata_t{info.index,    info.start_time,
                          info.end_time, info.state == segment_info_t::broken,
                          !info.path,    true};
    };
    count = [list] { return list->size(); };
    offset = [list] { return list->offset(); };
    duration = [list] { return list->duration(); };
    is_live = [list] { return !list->is_complete(); };
    load = [list, base_dir = std::move(base_dir)](std::size_t index) -> schemas::segment_load_result_t {
        // Comes before the playlist is asked, so even an index out of range answers broken here.
        if (!base_dir)
            return schemas::segment_failure_mode_t::broken;
        const auto info = list->get_segment(index);
        switch (info.state) {
        case segment_info_t::missing:
        case segment_info_t::not_on_disk:
            return schemas::segment_failure_mode_t::not_loaded_yet;
        case segment_info_t::broken:
            return schemas::segment_failure_mode_t::broken;
        case segment_info_t::available:
            break;
        }
        // Runs after get_segment has released its own lock. Gaps get here too, as they are stored
        // as available.
        return info.data(*base_dir, false);
    };
    TRACE2("construct from playlist and base dir");
}

std::ostream& operator<<(std::ostream& out, const segment_provider_t::metadata_t& metadata) {
    return out << "[i: " << metadata.index << " " << metadata.start_time << "-" << metadata.end_time << "]";
}

std::ostream& operator<<(std::ostream& out, const std::optional<segment_provider_t::metadata_t>& metadata) {
    if (!metadata)
        return out << "-";
    return out << *metadata;
}

} // namespace korvane
