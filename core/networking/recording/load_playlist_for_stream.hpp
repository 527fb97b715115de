#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "utils/fixed_point.hpp"

namespace korvane {
namespace schemas {
class segment_playlist_t;
}

// The stream's segments as its directory's "<name>_segments/playlist.json" lists them (a list,
// or an object whose "json" holds it; each entry "path" and "time"), starting at the offset; an
// empty playlist without that file. Bad content throws.
std::unique_ptr<schemas::segment_playlist_t>
load_playlist_for_stream(const std::filesystem::path& dir, const std::string& name, time_point_t offset);

} // namespace korvane
