/*
 * Turns a server's playlist reply into segments appended to a local playlist, and holds the checks
 * for durations, paths and stream names. The merge walks the reply in order, skips segments
 * already held and passes each new one through the duration and path checks. A bad path costs only
 * that segment its usability, while any other bad value throws; the merge catches that itself and
 * returns the text with the counts.
 */
#include "networking/recording/playlist_merge.hpp"

#include "schemas/segment_info.hpp"
#include "schemas/segment_playlist.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace korvane {

time_point_t segment_duration_ticks(float seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > schemas::longest_segment_seconds)
        throw std::runtime_error("invalid segment duration " + to_text(seconds));
    return time_point_t::from_seconds(seconds);
}

bool is_valid_segment_path(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    // The cast to unsigned matters: bytes of 0x80 and above, as in UTF-8 names, would be negative
    // as signed char and fall under the 0x20 limit.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return false;
    std::size_t start = 0;
    // Whole components are compared, so "a/../b" is refused and "a/..b" passes. After the last
    // component start becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool is_valid_stream_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

playlist_merge_t merge_playlist_reply(const nlohmann::json& reply, schemas::segment_playlist_t& playlist,
                                      const std::string& stream_name) {
    TRACE2_FREE("updating");
    playlist_merge_t result;
    result.old_size = playlist.size();
    const auto old_duration = playlist.duration();
    try {
        if (!reply.is_array())
            throw std::runtime_error("playlist reply is not an array");
        for (const auto& element : reply) {
            if (!element.is_object())
                throw std::runtime_error("playlist element is not an object");
            const auto& number = element.at("number");
            // Negative numbers must go here, since reading -1 as unsigned would wrap to a huge
            // value and pass as a new segment.
            if (!number.is_number_integer() ||
                (!number.is_number_unsigned() && number.get<std::int64_t>() < 0))
                throw std::runtime_error("playlist element's \"number\" is no unsigned integer");
            // The size grows with each append: with 3 segments held, numbers 2, 3 and 4 skip the
            // first and append two.
            if (number.get<std::uint64_t>() < playlist.size())
                continue;
            const auto& time = element.at("time");
            if (!time.is_number())
                throw std::runtime_error("playlist element's \"time\" is no number");
            const auto duration = segment_duration_ticks(time.get<float>());
            const auto& path_value = element.at("path");
            std::optional<std::string> path;
            if (path_value.is_string())
                path = path_value.get<std::string>();
            else if (!path_value.is_null())
                throw std::runtime_error("playlist element's \"path\" is neither text nor null");
            TRACE2_FREE(boost::format("path %s duration %s") % optional_text(path) % to_text(duration));
            auto state = schemas::segment_info_t::missing;
            if (path && !is_valid_segment_path(*path)) {
                log_message(
                    boost::format("stream %s: invalid segment path %s kept as broken") % stream_name %
                    nlohmann::json(*path).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
                state = schemas::segment_info_t::broken;
            }
            playlist.add_segment(std::move(path), duration, state, std::nullopt);
            ++result.appended;
        }
    } catch (const std::exception& e) {
        // Also reached when at() finds a key absent.
        result.error = e.what();
    }
    TRACE2_FREE(boost::format("%s segments %s -> %s duration %s -> %s") % stream_name % result.old_size %
                playlist.size() % to_text(old_duration) % to_text(playlist.duration()));
    return result;
}

} // namespace korvane
