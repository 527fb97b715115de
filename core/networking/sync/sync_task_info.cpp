/*
 * Renders a queued write as readable text, with to_string running dump into a string stream so
 * that both give the same text.
 */
#include "networking/sync/sync_task_info.hpp"

#include <ostream>
#include <sstream>

namespace korvane {

void sync_task_info_t::dump(std::ostream& out) const {
    // An action that is neither post nor update gets no heading line.
    if (action == post)
        out << "post: \n";
    if (action == update)
        out << "update: \n";
    out << " site: " << site << "\n";
    out << " type: " << type << "\n";
    out << " data: \n";
    // The replace handler swaps malformed UTF-8 for U+FFFD, where dump's default would throw.
    out << data.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

std::string sync_task_info_t::to_string() const {
    std::ostringstream out;
    dump(out);
    return out.str();
}

} // namespace korvane
