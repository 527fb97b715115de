#pragma once

#include <cstdint>

namespace korvane {

// The decoder settings of a group of camera streams, shared by the recorded and the live players.
struct multistream_player_config_t {
    // Streams from this index on get the decoder selector flag set.
    std::uint64_t unflagged_stream_count = 0;
    std::uint64_t prefetch_size = 0;
    std::uint64_t frames_after = 0;
    std::uint64_t frames_before = 0;
};

} // namespace korvane
