/*
 * Prints download strategies and tasks as text for trace lines.
 */
#include "networking/recording/segment_download_task.hpp"

#include <ostream>

namespace korvane {

std::ostream& operator<<(std::ostream& out, segment_download_strategy_t strategy) {
    switch (strategy) {
    case segment_download_strategy_t::bidirectional:
        return out << "bidirectional";
    case segment_download_strategy_t::forward:
        return out << "forward";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const segment_download_task_t& task) {
    // The cast picks the base's operator; without it this overload would call itself without end.
    return out << task.stream_index << "/" << static_cast<const schemas::segment_info_t&>(task);
}

} // namespace korvane
