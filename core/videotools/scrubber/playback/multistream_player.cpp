/*
 * Holds the player's non-template helpers, which queue its tasks and fold several streams' errors
 * into one, and its one explicit instantiation.
 */
#include "videotools/scrubber/playback/multistream_player.hpp"

#include <boost/asio/post.hpp>

#include <sstream>

#include "utils/global_task_queue.hpp"
#include "utils/memory_reuse.hpp"

namespace korvane {

namespace multistream_detail {

void post(std::function<void()> task) {
    boost::asio::post(global_task_queue(), std::move(task));
}

void post(boost::asio::thread_pool& pool, std::function<void()> task) {
    boost::asio::post(pool, std::move(task));
}

std::string interval_text(const frame_interval_t& interval) {
    std::ostringstream out;
    out << interval;
    return out.str();
}

// Called with the player's mutex held, so the work is queued, not run inline.
void give_back_seek_memory() {
    post(give_back_freed_memory);
}

void merge_error(std::optional<playback_error_t>& into, const playback_error_t& error) {
    if (!into) {
        into = error;
        return;
    }
    // Code and hint merge separately, so the result can pair one stream's code with another's
    // hint; `reported_at` stays the first error's.
    into->error = std::max(into->error, error.error);
    if (into->try_here && error.try_here)
        into->try_here = std::max(*into->try_here, *error.try_here);
    else if (!into->try_here)
        into->try_here = error.try_here;
}

} // namespace multistream_detail

// Matches the header's `extern template`, which keeps includers from instantiating it themselves.
template class basic_multistream_player_t<VkDescriptorImageInfo>;

} // namespace korvane
