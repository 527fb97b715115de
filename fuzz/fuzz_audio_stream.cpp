// Any bytes as a compressed audio stream pushed in chunks of the sizes the input picks, decoded
// in steps of 10 ms; and any bytes as an esds body. Failures are exceptions, never crashes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "videotools/scrubber/container/mp4_audio_config.hpp"
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    if (data[0] & 1) {
        try {
            const auto config = korvane::parse_esds(data + 1, size - 1);
            if (config.is_aac())
                korvane::make_adts_header(config.decoder_specific_info, size);
        } catch (const std::exception&) {
        }
        return 0;
    }
    const std::size_t chunk = data[1] % 64 + 1;
    auto decoder = korvane::make_audio_stream_decoder();
    try {
        for (std::size_t i = 2; i < size; i += chunk) {
            my_rtsp::raw_media_frame_t frame;
            frame.nal_units.emplace_back(data + i, data + std::min(size, i + chunk));
            decoder->push(frame, true);
            if (decoder->try_get_format())
                decoder->decode(std::chrono::microseconds(10000));
        }
        decoder->shutdown();
        while (decoder->decode(std::chrono::microseconds(10000))) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
