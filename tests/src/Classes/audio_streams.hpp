#pragma once

// Audio streams for the clock's audio feed, cut from the sine fixtures made by ffmpeg: 8 s of
// 48 kHz stereo AAC in segments of 94 ADTS frames (about 2 s), and 0.2 s of 44.1 kHz mono.

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/videotools/scrubber/audio_fixtures.hpp"
#include "support/memory_segment_provider.hpp"
#include "utils/fixed_point.hpp"

namespace bridge_test {

inline korvane::test::memory_segment_provider_t long_sine_stream() {
    constexpr std::size_t frames_per_segment = 94;
    constexpr long long ticks_per_frame = 1920; // 1024 samples at 48 kHz
    const auto& frames = korvane::test::audio_fixtures_t::get().long_adts_frames();
    korvane::test::memory_segment_provider_t stream("audio");
    for (std::size_t first = 0; first < frames.size(); first += frames_per_segment) {
        const std::size_t end = std::min(frames.size(), first + frames_per_segment);
        std::string bytes;
        for (std::size_t k = first; k < end; ++k)
            bytes += frames[k];
        stream.add(korvane::time_point_t(static_cast<long long>(end - first) * ticks_per_frame), bytes);
    }
    return stream;
}

inline korvane::test::memory_segment_provider_t short_mono_stream() {
    korvane::test::memory_segment_provider_t stream("mono");
    stream.add(korvane::time_point_t(18000), korvane::test::audio_fixtures_t::get().mono_adts());
    return stream;
}

} // namespace bridge_test
