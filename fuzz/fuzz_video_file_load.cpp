// Loading any bytes as a video segment either fails with an exception or gives frames that lie
// inside their own buffers and times for each of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "videotools/scrubber/container/video_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::vector<char>>(reinterpret_cast<const char*>(data),
                                                           reinterpret_cast<const char*>(data) + size);
    try {
        const auto file = korvane::video_file_t::load(bytes);
        const auto times = file->frame_times();
        std::size_t frames = 0;
        std::size_t total = 0;
        while (const auto frame = file->next_frame()) {
            ++frames;
            total += frame.get()->size();
        }
        if (frames > times.size() || total > size)
            std::abort();
        file->get_format_description();
    } catch (const std::exception&) {
    }
    return 0;
}
