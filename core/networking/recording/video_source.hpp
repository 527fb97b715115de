#pragma once

#include <cstdint>

namespace korvane {

// Which video streams of a view are meant: its own cameras, the streams its preview is made
// of, or the preview stream itself.
enum class video_source_t : std::int32_t { view_streams = 0, preview_input = 1, preview_stream = 2 };

} // namespace korvane
