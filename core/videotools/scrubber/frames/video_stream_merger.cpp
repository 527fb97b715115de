/*
 * Holds the merger's text and log helpers that do not depend on the texture type, and the one
 * explicit instantiation of its template for Vulkan descriptors.
 */
#include "videotools/scrubber/frames/video_stream_merger.hpp"

#include <chrono>

namespace korvane {

namespace video_merge_detail {

std::string time_text(const std::optional<my_rtsp::system_time_t>& time) {
    return time ? std::to_string(time->time_since_epoch().count()) : std::string("-");
}

std::string intervals_text(const std::vector<video_merge_interval_t>& intervals,
                           my_rtsp::system_time_t reference) {
    const auto seconds = [&](my_rtsp::system_time_t time) {
        // The cast cuts toward zero before the division: 1234567 microseconds become 1234 ms, then
        // 1.234, printed as 1.23. A time before the reference comes out negative.
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(time - reference).count()) /
               1000.0;
    };
    std::string text;
    for (const auto& interval : intervals) {
        if (!text.empty())
            text += ", ";
        text += (boost::format("%.2f-%.2f") % seconds(interval.start) % seconds(interval.end)).str();
    }
    return text;
}

void log_dropped_without_time() {
    log_message("frame has no absolute time: dropping");
}

void log_dropped_older_than_head() {
    log_message("frame is older than head: dropping");
}

} // namespace video_merge_detail

// Emits the members that the header's extern declaration keeps other files from instantiating
// implicitly.
template class video_stream_merger_t<VkDescriptorImageInfo>;

} // namespace korvane
