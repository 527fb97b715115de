// A server's playlist reply, as JSON bytes, merged into a playlist that already holds a few
// segments: the merge never throws, keeps the timeline ordered and appends only valid paths as
// fetchable segments.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "networking/recording/playlist_merge.hpp"
#include "schemas/segment_playlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::size_t before = data[0] % 4;
    auto reply = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (reply.is_discarded())
        return 0;

    korvane::schemas::segment_playlist_t playlist(korvane::time_point_t(90000));
    for (std::size_t i = 0; i < before; ++i)
        playlist.add_segment("s" + std::to_string(i), korvane::time_point_t(180000),
                             korvane::schemas::segment_info_t::missing, std::nullopt);
    auto merged = korvane::merge_playlist_reply(reply, playlist, "fuzz");
    if (merged.old_size != before || playlist.size() != before + merged.appended)
        __builtin_trap();
    for (std::size_t i = 0; i < playlist.size(); ++i) {
        auto s = playlist.get_segment(i);
        if (s.end_time < s.start_time)
            __builtin_trap();
        if (s.path && s.state == korvane::schemas::segment_info_t::missing &&
            !korvane::is_valid_segment_path(*s.path))
            __builtin_trap();
    }
    return 0;
}
